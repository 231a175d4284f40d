#include "store/session_groups.hpp"

#include "db/transaction.hpp"

namespace kestrune::store {

using model::Result;

Result<std::vector<SessionGroupRow>> session_group_rows(db::Connection& conn, model::Agent agent) {
  auto stmt = conn.prepare_cached(
      "SELECT id, session_id, parent_session_id, group_name FROM sessions WHERE agent = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(model::to_text(agent)); !b) return std::unexpected(b.error());
  std::vector<SessionGroupRow> rows;
  auto read = stmt->for_each_row([&](db::Statement& row) -> Result<void> {
    auto id = row.get_i64(0);
    auto own = row.get_text(1);
    auto parent = row.get_optional_text(2);
    auto current = row.get_optional_text(3);
    if (!id) return std::unexpected(id.error());
    if (!own) return std::unexpected(own.error());
    if (!parent) return std::unexpected(parent.error());
    if (!current) return std::unexpected(current.error());
    rows.push_back({*id, std::move(*own), std::move(*parent), std::move(*current)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return rows;
}

Result<void> set_session_groups(db::Connection& conn, const std::vector<GroupChange>& changes) {
  auto tx = conn.begin();
  if (!tx) return std::unexpected(tx.error());
  for (const auto& c : changes) {
    auto r = conn.execute("UPDATE sessions SET group_name = ?1 WHERE id = ?2", c.group_name, c.id);
    if (!r) return std::unexpected(r.error());
  }
  return tx->commit();
}

}  // namespace kestrune::store
