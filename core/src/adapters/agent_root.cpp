/*
 * Picks the override before the adapter's own folder and checks it on disk; a path that cannot be
 * examined counts as not found.
 */
#include "adapters/agent_root.hpp"

#include <system_error>

namespace kestrune::adapters {

AgentRoot find_agent_root(const SourceAdapter& adapter,
                          const std::optional<std::filesystem::path>& override_root) {
  AgentRoot root{override_root ? override_root : adapter.root_dir()};
  if (root.path) {
    std::error_code ec;
    root.found = std::filesystem::is_directory(*root.path, ec);
  }
  return root;
}

}  // namespace kestrune::adapters
