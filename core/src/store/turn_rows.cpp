/*
 * Ties each column of a turn row to its SQL source, its reader and, where it is written, its
 * binder, and derives the select lists, the insert list and the row mapping from that one table.
 * Reading goes in two steps: positions are looked up by name for a statement, then each column's
 * reader runs at its position. Statistics sit in tables of their own, so mapping leaves them empty
 * and load_turn_stats adds them to rows already loaded. The SQL texts that do not depend on a list
 * of ids are built on first use and then kept.
 */
#include "store/turn_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"
#include "store/turn_columns.hpp"

namespace kestrune::store {
namespace {

using model::Result;

// For columns that are read into the row but not bound from a turn. The null binder is what keeps
// them out of turn_insert_list and turn_insert_width.
#define KESTRUNE_ROW_COLUMN(name, table, column, read_expr)                            \
  TurnColumn {                                                                         \
    name, table, column, [](RowReader& r, int c, TurnRow& row) { read_expr; }, nullptr \
  }
// For columns with the same name in the turns table and in the row. In read_expr `t` is the row's
// turn being filled, in value it is the const turn being written, so both can spell a field the
// same way.
#define KESTRUNE_TURN_COLUMN(name, read_expr, value)         \
  TurnColumn {                                               \
    name, "t", name,                                         \
        [](RowReader& r, int c, TurnRow& row) {              \
          model::Turn& t = row.turn;                         \
          read_expr;                                         \
        },                                                   \
        [](db::Statement& st, int i, const model::Turn& t) { \
          return st.bind<true, true>(i, value);              \
        }                                                    \
  }

}  // namespace

// The order here is the order of the select lists, the insert list and the places turn_column_at
// returns. The entries and kTurnColumnCount must change together: with a count above the entries,
// the array would end in empty ones whose null reader map_with would call.
const std::array<TurnColumn, kTurnColumnCount> kTurnColumns{{
    KESTRUNE_ROW_COLUMN("id", "t", "id", row.id = r.i64(c)),
    KESTRUNE_ROW_COLUMN("session_rowid", "t", "session_rowid", row.session_rowid = r.i64(c)),
    KESTRUNE_ROW_COLUMN("session_id", "s", "session_id", row.session_id = r.text(c)),
    KESTRUNE_ROW_COLUMN("kind", "s", "kind", row.session_kind = r.session_kind(c, "kind")),
    KESTRUNE_ROW_COLUMN("session_title", "s", "title", row.session_title = r.optional_text(c)),
    KESTRUNE_ROW_COLUMN("session_group", "s", "group_name", row.session_group = r.optional_text(c)),
    KESTRUNE_ROW_COLUMN("benchmark_label", "b", "label", row.benchmark_label = r.optional_text(c)),
    KESTRUNE_ROW_COLUMN("agent", "s", "agent", row.agent = r.agent(c, "agent")),
    KESTRUNE_ROW_COLUMN("workspace_hash", "s", "workspace_hash",
                        row.workspace_hash = r.optional_text(c)),
    KESTRUNE_ROW_COLUMN("mtime_ms", "src", "mtime_ms", row.source_mtime_ms = r.i64(c)),
    KESTRUNE_TURN_COLUMN("ordinal", t.ordinal = r.i64(c), t.ordinal),
    KESTRUNE_TURN_COLUMN("started_ms", t.started_ms = r.i64(c), t.started_ms),
    KESTRUNE_TURN_COLUMN("ended_ms", t.ended_ms = r.i64(c), t.ended_ms),
    KESTRUNE_TURN_COLUMN("marker_ms", t.marker_ms = r.optional_i64(c), t.marker_ms),
    KESTRUNE_TURN_COLUMN("end_reason", t.end_reason = r.optional_text(c), t.end_reason),
    KESTRUNE_TURN_COLUMN("model_ms", t.measures.model_ms = r.i64(c), t.measures.model_ms),
    KESTRUNE_TURN_COLUMN("tool_ms", t.measures.tool_ms = r.i64(c), t.measures.tool_ms),
    KESTRUNE_TURN_COLUMN("interaction_ms", t.measures.interaction_ms = r.i64(c),
                         t.measures.interaction_ms),
    KESTRUNE_TURN_COLUMN("other_ms", t.measures.other_ms = r.i64(c), t.measures.other_ms),
    KESTRUNE_TURN_COLUMN("step_count", t.measures.step_count = r.i64(c), t.measures.step_count),
    KESTRUNE_TURN_COLUMN("steps_with_usage", t.measures.steps_with_usage = r.i64(c),
                         t.measures.steps_with_usage),
    KESTRUNE_TURN_COLUMN("tool_call_count", t.measures.tool_call_count = r.i64(c),
                         t.measures.tool_call_count),
    KESTRUNE_TURN_COLUMN("tool_fail_count", t.measures.tool_fail_count = r.i64(c),
                         t.measures.tool_fail_count),
    KESTRUNE_TURN_COLUMN("model_error_count", t.measures.model_error_count = r.i64(c),
                         t.measures.model_error_count),
    KESTRUNE_TURN_COLUMN("input_tokens", t.usage.input_tokens = r.optional_f64(c),
                         t.usage.input_tokens),
    KESTRUNE_TURN_COLUMN("output_tokens", t.usage.output_tokens = r.optional_f64(c),
                         t.usage.output_tokens),
    KESTRUNE_TURN_COLUMN("cached_tokens", t.usage.cached_tokens = r.optional_f64(c),
                         t.usage.cached_tokens),
    KESTRUNE_TURN_COLUMN("reasoning_tokens", t.usage.reasoning_tokens = r.optional_f64(c),
                         t.usage.reasoning_tokens),
    KESTRUNE_TURN_COLUMN("cost", t.usage.cost = r.optional_f64(c), t.usage.cost),
    KESTRUNE_TURN_COLUMN("cost_unit", t.usage.cost_unit = r.optional_text(c), t.usage.cost_unit),
    // The context is bound as a text made from it, so it is copied.
    TurnColumn{"context_json", "t", "context_json",
               [](RowReader& r, int c, TurnRow& row) { row.turn.context = r.context(c); },
               [](db::Statement& st, int i, const model::Turn& t) {
                 if (!t.context) return model::Result<void>{};
                 return st.bind_text(i, model::context_usage_to_json(*t.context));
               }},
    KESTRUNE_TURN_COLUMN("reported_ms", t.reported_ms = r.optional_i64(c), t.reported_ms),
    KESTRUNE_TURN_COLUMN("duration_source",
                         t.duration_source = r.duration_source(c, "duration_source"),
                         model::to_text(t.duration_source)),
    KESTRUNE_TURN_COLUMN("split", t.split = r.duration_source(c, "split"), model::to_text(t.split)),
}};

#undef KESTRUNE_ROW_COLUMN
#undef KESTRUNE_TURN_COLUMN

namespace {

// The result column bears the row's name, by which positions are later looked up: the title column
// gives "s.title AS session_title", while ordinal needs no alias and gives "t.ordinal".
std::string qualified(const TurnColumn& c) {
  std::string out = fmt::format("{}.{}", c.table, c.column);
  if (c.column != c.name) out += fmt::format(" AS {}", c.name);
  return out;
}

// Entry i names kTurnColumns[i], so the positions resolved from these names line up with the
// readers.
const std::array<std::string_view, kTurnColumnCount>& turn_column_names() {
  static const auto names = column_names(kTurnColumns);
  return names;
}

using Columns = std::array<int, kTurnColumnCount>;

// c[i] is where kTurnColumns[i] sits in the result. All readers run before the status is asked,
// and a failure in one of them gives an error in place of the row.
Result<TurnRow> map_with(const db::Statement& stmt, const Columns& c) {
  RowReader r(stmt);
  TurnRow row;
  for (size_t i = 0; i < kTurnColumnCount; ++i) kTurnColumns[i].read(r, c[i], row);
  TRY(r.status());
  return row;
}

// Points each turn id at the rows that hold it, so that statistics stream
// straight into their turns.
using RowsById = std::unordered_map<int64_t, std::vector<size_t>>;

// The map key of either kind of statistic, so that distribute can have one body for both.
const std::string& stat_name(const model::ToolStat& s) {
  return s.tool;
}
const std::string& stat_name(const model::ModelStat& s) {
  return s.model;
}

// The positions follow the tool_stats select in load_turn_stats and must change with it. Position
// 0 is the turn id, which distribute reads itself.
model::ToolStat read_tool_stat(RowReader& r) {
  model::ToolStat s;
  s.tool = r.text(1);
  s.calls = r.i64(2);
  s.failures = r.i64(3);
  s.ms = r.f64(4);
  return s;
}

// As above for the model_stats select: the name at 1, the figures at 2 to 6.
model::ModelStat read_model_stat(RowReader& r) {
  model::ModelStat s;
  s.model = r.text(1);
  s.steps = r.i64(2);
  s.ms = r.f64(3);
  s.input_tokens = r.f64(4);
  s.output_tokens = r.f64(5);
  s.cost = r.f64(6);
  return s;
}

// Streams one statistics statement into the rows of each turn id it names.
template <typename Stat, typename ReadStat>
Result<void> distribute(db::Statement& stmt, std::vector<TurnRow>& rows, const RowsById& by_id,
                        std::map<std::string, Stat> model::Turn::* member, ReadStat&& read_stat) {
  for (;;) {
    // Rows are taken one at a time until the statement ends, and an error leaves the statistics
    // already placed in their turns.
    auto more = TRY(stmt.step());
    if (!more) return {};
    RowReader r(stmt);
    int64_t turn_id = r.i64(0);
    Stat stat = read_stat(r);
    // Covers the turn id as well as the statistic, so neither is used before both are known to
    // have been read.
    TRY(r.status());
    auto it = by_id.find(turn_id);
    if (it == by_id.end()) continue;
    // Each row of the same turn gets its own copy. Assignment by name means that a statistic
    // already there under that name is replaced, not added to.
    for (size_t i : it->second) (rows[i].turn.*member)[stat_name(stat)] = stat;
  }
}

}  // namespace

const std::string& turn_row_select_list() {
  static const std::string list = column_list(kTurnColumns, qualified);
  return list;
}

// The place holds in turn_row_select_list and in turns_only_select_list alike, since both have one
// item per table entry.
int turn_column_at(std::string_view name) {
  for (size_t i = 0; i < kTurnColumns.size(); ++i)
    if (kTurnColumns[i].name == name) return static_cast<int>(i);
  std::abort();
}

const std::string& turns_only_select_list() {
  // The text "NULL" keeps a column's place, whereas column_list would leave out an empty text and
  // shift all that follow. The list starts "t.id, t.session_rowid, NULL", and ordinal stays at
  // position 10 as in the full list.
  static const std::string list = column_list(
      kTurnColumns, [](const TurnColumn& c) { return c.table == "t" ? qualified(c) : "NULL"; });
  return list;
}

const std::string& turn_insert_list() {
  // Here the empty text is wanted: it makes column_list drop the columns without a binder. Of the
  // 34 columns, the first 10 go and 24 remain.
  static const std::string list = column_list(
      kTurnColumns, [](const TurnColumn& c) { return c.bind ? c.column : std::string_view(); });
  return list;
}

// Uses the same test as turn_insert_list, a binder being present, so the number always agrees with
// the names listed there.
size_t turn_insert_width() {
  static const size_t width = [] {
    size_t n = 0;
    for (const TurnColumn& c : kTurnColumns) n += c.bind != nullptr;
    return n;
  }();
  return width;
}

// The id settles the order of turns that share an ordinal.
const std::string& turns_of_session_sql() {
  static const std::string sql =
      fmt::format("SELECT {} {} WHERE t.session_rowid = ?1 ORDER BY t.ordinal ASC, t.id ASC",
                  turn_row_select_list(), kTurnRowJoins);
  return sql;
}

// There is no ORDER BY, so nothing may rely on the order of the rows.
const std::string& all_turns_sql() {
  static const std::string sql = fmt::format("SELECT {} {}", turn_row_select_list(), kTurnRowJoins);
  return sql;
}

const std::string& one_turn_sql() {
  static const std::string sql =
      fmt::format("SELECT {} {} WHERE t.id = ?1", turn_row_select_list(), kTurnRowJoins);
  return sql;
}

// The two session cost columns come after the 34 of the turn row, at positions 34 and 35. Mapping
// goes by name, so they do not disturb it. Within one label and agent the latest turn comes first.
const std::string& labelled_turns_sql() {
  static const std::string sql = fmt::format(
      "SELECT {}, s.cost AS session_cost, s.cost_unit AS session_cost_unit {} "
      "WHERE b.label IS NOT NULL ORDER BY b.label, s.agent, t.started_ms DESC",
      turn_row_select_list(), kTurnRowJoins);
  return sql;
}

}  // namespace kestrune::store

namespace kestrune::store {

// Looks the positions up on each call. For many rows of one statement, take them once from
// turn_row_columns and use the overload that accepts them.
Result<TurnRow> map_turn_row(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, turn_column_names()));
  return map_with(stmt, columns);
}

Result<TurnRowColumns> turn_row_columns(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, turn_column_names()));
  return TurnRowColumns{columns};
}

Result<TurnRow> map_turn_row(const db::Statement& stmt, const TurnRowColumns& columns) {
  return map_with(stmt, columns.index);
}

// The statement's parameters must be bound beforehand. Rows keep the statement's order and come
// without statistics.
Result<std::vector<TurnRow>> load_turns(db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, turn_column_names()));
  std::vector<TurnRow> rows;
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) return rows;
    auto row = TRY(map_with(stmt, columns));
    rows.push_back(std::move(row));
  }
}

Result<void> load_turn_stats(db::Connection& conn, std::vector<TurnRow>& rows) {
  if (rows.empty()) return {};
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  RowsById by_id;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Each turn is asked for once, however many rows hold it: rows with ids 7, 9, 7 give ids {7,
    // 9}, and by_id maps 7 to the slots 0 and 2.
    auto& slots = by_id[rows[i].id];
    if (slots.empty()) ids.push_back(rows[i].id);
    slots.push_back(i);
  }
  for (size_t begin = 0; begin < ids.size(); begin += kIdChunk) {
    std::span<const int64_t> chunk(ids.data() + begin, std::min(kIdChunk, ids.size() - begin));
    // Both statements of a chunk take the same list and the same ids. Full chunks share one SQL
    // text; only a shorter last chunk has another.
    std::string list = sql_placeholders(chunk.size());
    auto tools = TRY(conn.prepare_cached(fmt::format(
        "SELECT turn_id, tool, calls, failures, ms FROM tool_stats WHERE turn_id IN {}", list)));
    TRY(Binder(tools).values(chunk).finish());
    // The select must begin with turn_id, as distribute finds the rows by column 0.
    TRY(distribute(tools, rows, by_id, &model::Turn::tool_stats, read_tool_stat));
    auto models = TRY(conn.prepare_cached(
        fmt::format("SELECT turn_id, model, steps, ms, input_tokens, output_tokens, cost\n"
                    "FROM model_stats WHERE turn_id IN {}",
                    list)));
    TRY(Binder(models).values(chunk).finish());
    TRY(distribute(models, rows, by_id, &model::Turn::model_stats, read_model_stat));
  }
  return {};
}

// An IN list promises no order, so the rows are first gathered by id and then put out in the order
// of ids. An id without a turn is skipped: 5, 3, 8 with no turn 3 gives the rows of 5 and 8.
// Statistics are not loaded here.
Result<std::vector<TurnRow>> load_turn_rows(db::Connection& conn, std::span<const int64_t> ids) {
  std::unordered_map<int64_t, TurnRow> by_id;
  for (size_t begin = 0; begin < ids.size(); begin += kIdChunk) {
    auto chunk = ids.subspan(begin, std::min(kIdChunk, ids.size() - begin));
    auto stmt =
        TRY(conn.prepare_cached(fmt::format("SELECT {} {} WHERE t.id IN {}", turn_row_select_list(),
                                            kTurnRowJoins, sql_placeholders(chunk.size()))));
    TRY(Binder(stmt).values(chunk).finish());
    for (auto& row : TRY(load_turns(stmt))) by_id.try_emplace(row.id, std::move(row));
  }
  std::vector<TurnRow> rows;
  rows.reserve(ids.size());
  for (int64_t id : ids) {
    auto it = by_id.find(id);
    if (it != by_id.end()) rows.push_back(std::move(it->second));
  }
  return rows;
}

}  // namespace kestrune::store
