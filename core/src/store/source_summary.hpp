#pragma once
// How many source files each agent has in the cache, and when one was last parsed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"

namespace kestrune::store {

struct AgentSourceSummary {
  std::string agent;  // as stored, not read back as an Agent
  int64_t sources = 0;
  std::optional<int64_t> last_parsed_ms;
  bool operator==(const AgentSourceSummary&) const = default;
};

// One entry per agent text present in `sources`, ordered by that text.
model::Result<std::vector<AgentSourceSummary>> agent_source_summary(db::Connection& conn);

// What the cache holds of one agent: parsed files, distinct session ids,
// turns, the last parse, and the parse warnings summed over its files.
struct AgentCacheSummary {
  int64_t sources = 0;
  int64_t sessions = 0;
  int64_t turns = 0;
  std::optional<int64_t> last_parsed_ms;
  model::Warnings warnings;
  bool operator==(const AgentCacheSummary&) const = default;
};

// One entry per agent met in `sources`. A stored agent text reads ignoring
// ASCII case ("WorkBuddy" is workbuddy, whose rows are then looked up by the
// lower-case name); an unknown one, or a warnings text that does not read,
// fails the whole summary.
model::Result<std::map<model::Agent, AgentCacheSummary>> agent_cache_summaries(
    db::Connection& conn);

}  // namespace kestrune::store
