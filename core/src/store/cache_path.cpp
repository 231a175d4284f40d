/*
 * Joins the application data folder, the app folder and the database file name into one path.
 */
#include "store/cache_path.hpp"

#include "platform/paths.hpp"

namespace kestrune::store {

model::Result<std::filesystem::path> default_cache_path(const platform::EnvLookup& env) {
  auto home = platform::home_dir(env);
  if (!home) return model::text_error("找不到用户主目录，无法定位本地数据库");
  // The fallback is evaluated even when unused, so `home` must be checked first.
  std::filesystem::path base = platform::app_data_dir(env).value_or(*home / ".local/share");
  return base / platform::kAppFolder / "kestrune.db";
}

}  // namespace kestrune::store
