#pragma once
// The discovered files of one agent's run, stored in discovery order.

#include <string>
#include <vector>

#include "adapters/adapter.hpp"
#include "sync/agent_run.hpp"
#include "sync/source_check.hpp"
#include "sync/sync.hpp"

namespace kestrune::sync {

// Stores every file that `checks` finds changed on this thread, with the
// same rows and progress calls as a plain loop that commits each file on its
// own, while the pool parses the next ones. False when a failure ended the
// run; the report counts the files stored either way.
bool store_in_order(AgentRun& run, const std::vector<adapters::DiscoveredSource>& sources,
                    const std::vector<std::string>& hashes, SourceCheck& checks,
                    const SyncProgressFn& progress);

}  // namespace kestrune::sync
