#include "adapters/adapter.hpp"

#include <sys/stat.h>

#include "platform/paths.hpp"

namespace kestrune::adapters {

std::optional<DiscoveredSource> make_discovered_source(
    const std::filesystem::path& path, model::SessionKind kind,
    std::optional<std::string> parent_session_id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return DiscoveredSource{path, std::move(parent_session_id), static_cast<uint64_t>(st.st_size),
                          platform::mtime_ms(st), kind};
}

}  // namespace kestrune::adapters
