#include "commands/app_state.hpp"

#include <fmt/format.h>

#include "store/schema.hpp"

namespace kestrune::commands {

std::shared_ptr<AppState> open_app_state(std::optional<std::filesystem::path> cache_path,
                                         const platform::EnvLookup& env) {
  if (!cache_path) {
    auto located = store::default_cache_path(env);
    if (!located) return std::make_shared<AppState>(CacheSlot(located.error().display()));
    cache_path = std::move(*located);
  }
  auto conn = store::open_cache(*cache_path);
  if (!conn) return std::make_shared<AppState>(CacheSlot(conn.error().display()));
  return std::make_shared<AppState>(CacheSlot(std::move(*conn)));
}

std::string abnormal_end_text(std::string_view task_name, std::string_view what) {
  return fmt::format("task `{}` stopped abnormally: {}", task_name, what);
}

}  // namespace kestrune::commands
