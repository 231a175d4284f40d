#include "store/session_groups.hpp"

#include "db/transaction.hpp"

namespace kestrune::store {

using model::Result;

Result<void> visit_session_groups(db::Connection& conn, model::Agent agent,
                                  const std::function<void(const SessionGroupRow&)>& visit) {
  // The table in its own order ("+agent" keeps the index out), as for the
  // sources' stamps: each row of the index would cost a lookup in the table.
  auto stmt = TRY(conn.prepare_cached(
      "SELECT id, session_id, parent_session_id, group_name FROM sessions WHERE +agent = ?1"));
  TRY(stmt.bind_all(model::to_text(agent)));
  return stmt.for_each_row([&](db::Statement& row) -> Result<void> {
    SessionGroupRow r;
    r.id = TRY(row.get_i64(0));
    r.session_id = TRY(row.get_text_view(1));
    r.parent_session_id = TRY(row.get_optional_text_view(2));
    r.group_name = TRY(row.get_optional_text_view(3));
    visit(r);
    return {};
  });
}

Result<void> set_session_groups(db::Connection& conn, const std::vector<GroupChange>& changes) {
  auto tx = TRY(conn.begin());
  for (const auto& c : changes) {
    TRY(conn.execute("UPDATE sessions SET group_name = ?1 WHERE id = ?2", c.group_name, c.id));
  }
  return tx.commit();
}

}  // namespace kestrune::store
