#pragma once
// Which transcripts under a WorkBuddy root are session sources.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "adapters/adapter.hpp"
#include "adapters/workbuddy/product_db.hpp"

namespace kestrune::adapters::workbuddy {

using SessionIdSet = std::unordered_set<std::string>;

// The ids that workbuddy.db marks deleted; empty when the database is missing
// or cannot be copied or read (deleted sessions then come back as sources).
SessionIdSet load_deleted_session_ids(const std::filesystem::path& db);
SessionIdSet load_deleted_session_ids(ProductDb& product);

// projects/<project>/<session>.jsonl (main) and
// projects/<project>/<session>/subagents/<id>.jsonl (sub-agents of <session>),
// leaving out the deleted sessions, sorted by path. A folder that exists but
// cannot be listed fails the discovery.
Result<std::vector<DiscoveredSource>> discover_sessions(const std::filesystem::path& root);
// The same with the deleted sessions read from `product`, root's workbuddy.db.
Result<std::vector<DiscoveredSource>> discover_sessions(const std::filesystem::path& root,
                                                        ProductDb& product);

}  // namespace kestrune::adapters::workbuddy
