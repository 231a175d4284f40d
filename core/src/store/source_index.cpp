#include "store/source_index.hpp"

#include <vector>

#include "db/transaction.hpp"

namespace kestrune::store {

using model::Result;

Result<bool> source_is_unchanged(db::Connection& conn, model::Agent agent,
                                 const std::string& path_hash, uint64_t byte_size,
                                 int64_t mtime_ms) {
  auto stmt = conn.prepare_cached(
      "SELECT byte_size, mtime_ms FROM sources WHERE agent = ?1 AND path_hash = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(model::to_text(agent), path_hash); !b)
    return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  auto size = stmt->get_i64(0);
  if (!size) return std::unexpected(size.error());
  auto mtime = stmt->get_i64(1);
  if (!mtime) return std::unexpected(mtime.error());
  return *size >= 0 && static_cast<uint64_t>(*size) == byte_size && *mtime == mtime_ms;
}

Result<uint64_t> remove_sources_except(db::Connection& conn, model::Agent agent,
                                       const std::unordered_set<std::string>& keep) {
  std::vector<std::string> vanished;
  {
    auto stmt = conn.prepare_cached("SELECT path_hash FROM sources WHERE agent = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(model::to_text(agent)); !b) return std::unexpected(b.error());
    auto listed = stmt->for_each_row([&](db::Statement& row) -> Result<void> {
      auto hash = row.get_text(0);
      if (!hash) return std::unexpected(hash.error());
      if (!keep.contains(*hash)) vanished.push_back(std::move(*hash));
      return {};
    });
    if (!listed) return std::unexpected(listed.error());
  }
  auto tx = conn.begin();
  if (!tx) return std::unexpected(tx.error());
  uint64_t removed = 0;
  for (const auto& hash : vanished) {
    auto n = conn.execute("DELETE FROM sources WHERE agent = ?1 AND path_hash = ?2",
                          model::to_text(agent), hash);
    if (!n) return std::unexpected(n.error());
    removed += static_cast<uint64_t>(*n);
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return removed;
}

}  // namespace kestrune::store
