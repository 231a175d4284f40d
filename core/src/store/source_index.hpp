#pragma once
// The `sources` rows a scan holds discovered files against: which are
// unchanged since they were stored, and which files are gone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"

namespace kestrune::store {

// What a `sources` row records of its file when it was stored.
struct SourceStamp {
  uint64_t byte_size = 0;
  int64_t mtime_ms = 0;
  // Set when the row's size or time cannot be read: the file's check fails at
  // its turn, as a lookup of that row alone would.
  std::optional<model::CoreError> unreadable;
  // False for a row whose size is negative: it matches no file.
  bool comparable = true;
};
using SourceStamps = std::unordered_map<std::string, SourceStamp>;

// The stamps of every stored file of the agent, by path hash: read once per
// scan instead of one keyed lookup per discovered file.
model::Result<SourceStamps> source_stamps(db::Connection& conn, model::Agent agent);

// Deletes, in one transaction, the rows of the agent's files in `stored` (its
// stamps, as just read) whose path hash is not in `keep`, and drops them from
// `stored`. Counted only once committed, so a rolled-back removal reports none.
model::Result<uint64_t> remove_sources_except(db::Connection& conn, model::Agent agent,
                                              const std::unordered_set<std::string_view>& keep,
                                              SourceStamps& stored);

}  // namespace kestrune::store
