#pragma once
// Where an agent's data is looked for, and whether it is there.

#include <filesystem>
#include <optional>

#include "adapters/adapter.hpp"

namespace kestrune::adapters {

struct AgentRoot {
  // The override when one is given, else the adapter's own root folder; none
  // without a home folder.
  std::optional<std::filesystem::path> path;
  // The path names a folder (links followed).
  bool found = false;
};

AgentRoot find_agent_root(const SourceAdapter& adapter,
                          const std::optional<std::filesystem::path>& override_root = std::nullopt);

}  // namespace kestrune::adapters
