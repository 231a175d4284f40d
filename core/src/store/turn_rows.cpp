#include "store/turn_rows.hpp"

#include <fmt/format.h>

#include "store/sql_lists.hpp"

namespace kestrune::store {

std::string turns_of_sessions_sql(size_t id_count, size_t kind_count) {
  return fmt::format(
      "SELECT {} {} WHERE t.session_rowid IN {} AND s.kind IN {} "
      "ORDER BY t.started_ms DESC, t.id DESC",
      kTurnRowSelect, kTurnRowJoins, sql_placeholders(id_count), sql_placeholders(kind_count));
}

const std::string& turns_of_session_sql() {
  static const std::string sql =
      fmt::format("SELECT {} {} WHERE t.session_rowid = ?1 ORDER BY t.ordinal ASC, t.id ASC",
                  kTurnRowSelect, kTurnRowJoins);
  return sql;
}

const std::string& one_turn_sql() {
  static const std::string sql =
      fmt::format("SELECT {} {} WHERE t.id = ?1", kTurnRowSelect, kTurnRowJoins);
  return sql;
}

const std::string& labelled_turns_sql() {
  static const std::string sql = fmt::format(
      "SELECT {}, s.cost AS session_cost, s.cost_unit AS session_cost_unit {} "
      "WHERE b.label IS NOT NULL ORDER BY b.label, s.agent, t.started_ms DESC",
      kTurnRowSelect, kTurnRowJoins);
  return sql;
}

}  // namespace kestrune::store
