#include "store/source_index.hpp"

#include <vector>

#include "db/transaction.hpp"

namespace kestrune::store {

using model::Result;

Result<bool> source_is_unchanged(db::Connection& conn, model::Agent agent,
                                 const std::string& path_hash, uint64_t byte_size,
                                 int64_t mtime_ms) {
  auto stmt = TRY(conn.prepare_cached(
      "SELECT byte_size, mtime_ms FROM sources WHERE agent = ?1 AND path_hash = ?2"));
  TRY(stmt.bind_all(model::to_text(agent), path_hash));
  auto row = TRY(stmt.step());
  if (!row) return false;
  auto size = TRY(stmt.get_i64(0));
  auto mtime = TRY(stmt.get_i64(1));
  return size >= 0 && static_cast<uint64_t>(size) == byte_size && mtime == mtime_ms;
}

Result<uint64_t> remove_sources_except(db::Connection& conn, model::Agent agent,
                                       const std::unordered_set<std::string>& keep) {
  std::vector<std::string> vanished;
  {
    auto stmt = TRY(conn.prepare_cached("SELECT path_hash FROM sources WHERE agent = ?1"));
    TRY(stmt.bind_all(model::to_text(agent)));
    auto listed = stmt.for_each_row([&](db::Statement& row) -> Result<void> {
      auto hash = TRY(row.get_text(0));
      if (!keep.contains(hash)) vanished.push_back(std::move(hash));
      return {};
    });
    if (!listed) return std::unexpected(listed.error());
  }
  auto tx = TRY(conn.begin());
  uint64_t removed = 0;
  for (const auto& hash : vanished) {
    auto n = TRY(conn.execute("DELETE FROM sources WHERE agent = ?1 AND path_hash = ?2",
                              model::to_text(agent), hash));
    removed += static_cast<uint64_t>(n);
  }
  TRY(tx.commit());
  return removed;
}

}  // namespace kestrune::store
