#pragma once
// How many source files each agent has in the cache, and when one was last parsed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace kestrune::store {

struct AgentSourceSummary {
  std::string agent;  // as stored, not read back as an Agent
  int64_t sources = 0;
  std::optional<int64_t> last_parsed_ms;
  bool operator==(const AgentSourceSummary&) const = default;
};

// One entry per agent text present in `sources`, ordered by that text.
model::Result<std::vector<AgentSourceSummary>> agent_source_summary(db::Connection& conn);

}  // namespace kestrune::store
