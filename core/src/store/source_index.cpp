#include "store/source_index.hpp"

#include <algorithm>
#include <vector>

#include "db/transaction.hpp"

namespace kestrune::store {

using model::Result;

Result<SourceStamps> source_stamps(db::Connection& conn, model::Agent agent) {
  // A walk of the table in its own order, not of the key's index ("+agent"
  // keeps the index out): the index would send each row to a lookup of its
  // own, several times the cost of reading every row once.
  auto stmt = TRY(
      conn.prepare_cached("SELECT path_hash, byte_size, mtime_ms FROM sources WHERE +agent = ?1"));
  TRY(stmt.bind_all(model::to_text(agent)));
  SourceStamps stamps;
  TRY(stmt.for_each_row([&](db::Statement& row) -> Result<void> {
    auto hash = TRY(row.get_text(0));
    auto size = row.get_i64(1);
    if (!size) {
      stamps[std::move(hash)] = {0, 0, size.error()};
      return {};
    }
    auto mtime = row.get_i64(2);
    if (!mtime) {
      stamps[std::move(hash)] = {0, 0, mtime.error()};
      return {};
    }
    // No discovered size is negative, so such a row never counts as unchanged.
    if (*size < 0) {
      stamps[std::move(hash)] = {0, 0, {}, false};
      return {};
    }
    stamps[std::move(hash)] = {static_cast<uint64_t>(*size), *mtime, {}};
    return {};
  }));
  return stamps;
}

Result<uint64_t> remove_sources_except(db::Connection& conn, model::Agent agent,
                                       const std::unordered_set<std::string_view>& keep,
                                       SourceStamps& stored) {
  std::vector<std::string> vanished;
  for (const auto& [hash, stamp] : stored) {
    if (!keep.contains(hash)) vanished.push_back(hash);
  }
  if (vanished.empty()) return 0;
  // Deleted in the order of the index, as a scan of it would find them.
  std::sort(vanished.begin(), vanished.end());
  auto tx = TRY(conn.begin());
  uint64_t removed = 0;
  for (const auto& hash : vanished) {
    auto n = TRY(conn.execute("DELETE FROM sources WHERE agent = ?1 AND path_hash = ?2",
                              model::to_text(agent), hash));
    removed += static_cast<uint64_t>(n);
  }
  TRY(tx.commit());
  for (const auto& hash : vanished) stored.erase(hash);
  return removed;
}

}  // namespace kestrune::store
