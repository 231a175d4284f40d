#pragma once
// Where the cache lives unless a path is given.

#include <filesystem>

#include "model/error.hpp"
#include "platform/env.hpp"

namespace kestrune::store {

// base / com.vornidel.kestrune / kestrune.db, where base is the application
// data folder. Without a home folder there is no location at all, also when
// the data folder is given: "找不到用户主目录，无法定位本地数据库".
model::Result<std::filesystem::path> default_cache_path(
    const platform::EnvLookup& env = platform::system_env());

}  // namespace kestrune::store
