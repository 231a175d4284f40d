#pragma once
// The `sources` rows a scan holds discovered files against: which are
// unchanged since they were stored, and which files are gone.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"

namespace kestrune::store {

// True when the agent's row for `path_hash` records this size and time.
model::Result<bool> source_is_unchanged(db::Connection& conn, model::Agent agent,
                                        const std::string& path_hash, uint64_t byte_size,
                                        int64_t mtime_ms);

// Deletes, in one transaction, the rows of the agent's files whose path hash
// is not in `keep`. Counted only once committed, so a rolled-back removal
// reports none.
model::Result<uint64_t> remove_sources_except(db::Connection& conn, model::Agent agent,
                                              const std::unordered_set<std::string>& keep);

}  // namespace kestrune::store
