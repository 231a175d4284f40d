/*
 * Gathers one turn from several statements run in order: the turn's row first, since without it
 * there is nothing to load, then its statistics, then its session's cost and context size, found
 * by the row's session_rowid, and last its steps. Step rows are read through the table in
 * step_columns.hpp, at positions looked up by column name. A separate loader fetches only the
 * context snapshots of many turns, in chunks of kIdChunk ids.
 */
#include "store/turn_detail.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "model/json_forms.hpp"
#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"
#include "store/step_columns.hpp"

namespace kestrune::store {
namespace {

using model::Result;

// ?1: a turn id; its steps in order.
const std::string& steps_sql() {
  static const std::string sql =
      "SELECT " + step_column_list() + " FROM steps WHERE turn_id = ?1 ORDER BY seq, id";
  return sql;
}

// c[i] is the result position of kStepColumns[i]. The reader's status is asked once, after all
// columns, so a failed read gives an error instead of a partly filled step.
Result<model::Step> map_step_with(const db::Statement& stmt,
                                  const std::array<int, kStepColumns.size()>& c) {
  RowReader r(stmt);
  model::Step s;
  model::Usage u;
  for (size_t i = 0; i < kStepColumns.size(); ++i) kStepColumns[i].read(r, c[i], s, u);
  TRY(r.status());
  // A unit alone is no usage.
  if (u.input_tokens || u.output_tokens || u.cached_tokens || u.reasoning_tokens || u.cost)
    s.usage = std::move(u);
  return s;
}

// The session's cost and context size. A missing session row, or a context
// text that does not read, leaves them absent: only the turn's own context
// is held to its form.
Result<void> read_session_facts(db::Connection& conn, TurnDetail& d) {
  auto stmt =
      TRY(conn.prepare_cached("SELECT cost, cost_unit, context_json FROM sessions WHERE id = ?1"));
  TRY(stmt.bind_all(d.row.session_rowid));
  auto found = TRY(stmt.step());
  if (!found) return {};
  RowReader r(stmt);
  auto cost = r.optional_f64(0);
  auto unit = r.optional_text(1);
  auto context_json = r.optional_text(2);
  TRY(r.status());
  // A cost without a unit is kept with an empty unit; a unit without a cost is dropped.
  if (cost) d.session_cost = SessionCost{*cost, unit.value_or("")};
  if (context_json) {
    auto context = model::context_usage_from_json(*context_json);
    if (context && context->total_tokens && *context->total_tokens > 0)
      d.session_context_tokens = context->total_tokens;
  }
  return {};
}

Result<void> read_steps(db::Connection& conn, int64_t turn_id, std::vector<model::Step>& out) {
  auto stmt = TRY(conn.prepare_cached(steps_sql()));
  TRY(stmt.bind_all(turn_id));
  // Looked up once before the loop, as the positions hold for every row of the statement.
  auto columns = TRY(resolve_columns(stmt, kStepColumnNames));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) return {};
    auto step = TRY(map_step_with(stmt, columns));
    out.push_back(std::move(step));
  }
}

}  // namespace

Result<model::Step> map_step_row(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, kStepColumnNames));
  return map_step_with(stmt, columns);
}

Result<std::optional<TurnDetail>> load_turn_detail(db::Connection& conn, int64_t turn_id) {
  TurnDetail d;
  {
    auto stmt = TRY(conn.prepare_cached(one_turn_sql()));
    TRY(stmt.bind_all(turn_id));
    auto found = TRY(stmt.step());
    if (!found) return std::nullopt;
    auto row = TRY(map_turn_row(stmt));
    d.row = std::move(row);
  }
  // load_turn_stats fills a vector of rows, so the row passes through a vector of one and comes
  // back with its statistics. The steps are read after that, straight into the row that is
  // returned.
  std::vector<TurnRow> one(1, d.row);
  TRY(load_turn_stats(conn, one));
  d.row = std::move(one.front());
  TRY(read_session_facts(conn, d));
  TRY(read_steps(conn, turn_id, d.row.turn.steps));
  return d;
}

Result<std::unordered_map<int64_t, model::ContextUsage>> load_turn_contexts(
    db::Connection& conn, std::span<const int64_t> turn_ids) {
  std::unordered_map<int64_t, model::ContextUsage> out;
  // 650 ids run as chunks of 300, 300 and 50; no ids run no statement and give an empty map.
  for (size_t begin = 0; begin < turn_ids.size(); begin += kIdChunk) {
    auto chunk = turn_ids.subspan(begin, std::min(kIdChunk, turn_ids.size() - begin));
    auto stmt = TRY(conn.prepare_cached("SELECT id, context_json FROM turns WHERE id IN " +
                                        sql_placeholders(chunk.size())));
    TRY(Binder(stmt).values(chunk).finish());
    for (;;) {
      if (!TRY(stmt.step())) break;
      RowReader r(stmt);
      const int64_t id = r.i64(0);
      auto context = r.context(1);
      TRY(r.status());
      // An id given again in a later chunk is read again, and try_emplace keeps the first
      // snapshot.
      if (context) out.try_emplace(id, *context);
    }
  }
  return out;
}

}  // namespace kestrune::store
