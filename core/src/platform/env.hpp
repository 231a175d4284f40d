#pragma once
// Locations from the environment. Every rule takes the lookup as an argument so
// each case is testable without touching the process environment.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Reads the process environment.
const EnvLookup& system_env();

// `USERPROFILE` when set and not empty; on Windows `HOMEDRIVE` joined with
// `HOMEPATH` when both are set; elsewhere `HOME` when set and not empty.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env = system_env());

// Base of the cache folder: `APPDATA` when set and not empty, else
// `XDG_DATA_HOME`, else $HOME/.local/share.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env = system_env());

// Base of the database-copy folder: `LOCALAPPDATA` when set and not empty, else
// `XDG_CACHE_HOME`, else $HOME/.cache.
std::optional<std::filesystem::path> local_app_data_dir(const EnvLookup& env = system_env());

// Our folder under either base.
inline constexpr std::string_view kAppFolder = "com.vornidel.kestrune";

}  // namespace kestrune::platform
