#pragma once
// The sources' state and the acknowledgement of a source's new structure.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/registry.hpp"
#include "commands/app_state.hpp"
#include "commands/call.hpp"
#include "commands/host.hpp"
#include "json/write.hpp"
#include "model/records.hpp"
#include "store/fingerprints.hpp"

namespace kestrune::commands {

struct AgentStatus {
  model::Agent agent = model::Agent::WorkBuddy;
  bool implemented = false;
  std::optional<std::filesystem::path> root;
  bool root_found = false;
  std::optional<std::string> app_version;
  int64_t sources = 0;
  int64_t sessions = 0;
  int64_t turns = 0;
  std::optional<int64_t> last_parsed_ms;
  model::Warnings warnings;
  std::optional<store::FingerprintStatus> fingerprint;
};

// The entry of the table's first adapter (WorkBuddy's) only, though every
// agent's rows are read and any of them can fail the whole answer.
model::Result<std::vector<AgentStatus>> collect_agent_statuses(
    db::Connection& conn, const adapters::AdapterTable& adapters = adapters::registry());

void start_status(Call&& call, std::shared_ptr<CommandHost> host);
void start_review(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
