/*
 * Finds the home and data folders by trying environment variables in a fixed order, the first
 * usable one winning. The paths are only built, not looked up on disk, and nothing is returned
 * when no variable serves.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace kestrune::platform {
namespace {

// Treats a variable set to an empty text as unset, so the caller moves on to its next choice.
std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

const EnvLookup& system_env() {
  // Built once, so the returned reference stays good; the variables themselves are read anew on
  // each call.
  static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return lookup;
}

std::optional<std::filesystem::path> home_dir(const EnvLookup& env) {
  if (auto profile = non_empty(env, "USERPROFILE")) return std::filesystem::path(*profile);
#ifdef _WIN32
  auto drive = env("HOMEDRIVE");
  auto path = env("HOMEPATH");
  // HOMEPATH normally starts with a backslash, so "C:" and "\Users\me" join to "C:\Users\me".
  if (drive && path) return std::filesystem::path(*drive) / *path;
  return std::nullopt;
#else
  if (auto home = non_empty(env, "HOME")) return std::filesystem::path(*home);
  return std::nullopt;
#endif
}

namespace {
// The data folders fall back under the one home the products are read from,
// so that USERPROFILE beside HOME cannot put the cache under another home.
std::optional<std::filesystem::path> under_home(const EnvLookup& env, std::string_view rel) {
  if (auto home = home_dir(env)) return *home / rel;
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env) {
  if (auto v = non_empty(env, "APPDATA")) return std::filesystem::path(*v);
  if (auto v = non_empty(env, "XDG_DATA_HOME")) return std::filesystem::path(*v);
  return under_home(env, ".local/share");
}

std::optional<std::filesystem::path> local_app_data_dir(const EnvLookup& env) {
  if (auto v = non_empty(env, "LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = non_empty(env, "XDG_CACHE_HOME")) return std::filesystem::path(*v);
  return under_home(env, ".cache");
}

}  // namespace kestrune::platform
