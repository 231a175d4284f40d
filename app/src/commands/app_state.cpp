#include "commands/app_state.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "store/schema.hpp"

namespace kestrune::commands {

std::shared_ptr<AppState> open_app_state(std::optional<std::filesystem::path> cache_path,
                                         const platform::EnvLookup& env) {
  if (!cache_path) {
    auto located = store::default_cache_path(env);
    if (!located) return std::make_shared<AppState>(CacheSlot(located.error().display()));
    cache_path = std::move(*located);
  }
  // The application's own step: a folder it cannot make is named in full, where
  // the cache store names only its last component.
  const std::filesystem::path folder = cache_path->parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return std::make_shared<AppState>(CacheSlot(store::cache_open_failure_text(
          *cache_path, fmt::format("io error on {}: {}", platform::path_text(folder),
                                   platform::os_error_text(ec.value())))));
    }
  }
  auto conn = store::open_cache(*cache_path);
  if (!conn) return std::make_shared<AppState>(CacheSlot(conn.error().display()));
  return std::make_shared<AppState>(CacheSlot(std::move(*conn)));
}

std::string abnormal_end_text(std::string_view task_name, std::string_view what) {
  return fmt::format("task `{}` stopped abnormally: {}", task_name, what);
}

}  // namespace kestrune::commands
