#include "store/turn_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"
#include "store/turn_stream.hpp"

namespace kestrune::store {
namespace {

using model::Result;

// The columns map_turn_row reads, by the names the select list gives them.
enum Col : size_t {
  kId,
  kSessionRowid,
  kSessionId,
  kKind,
  kSessionTitle,
  kSessionGroup,
  kBenchmarkLabel,
  kAgent,
  kWorkspaceHash,
  kMtimeMs,
  kOrdinal,
  kStartedMs,
  kEndedMs,
  kMarkerMs,
  kEndReason,
  kModelMs,
  kToolMs,
  kInteractionMs,
  kOtherMs,
  kStepCount,
  kStepsWithUsage,
  kToolCallCount,
  kToolFailCount,
  kModelErrorCount,
  kInputTokens,
  kOutputTokens,
  kCachedTokens,
  kReasoningTokens,
  kCost,
  kCostUnit,
  kContextJson,
  kReportedMs,
  kDurationSource,
  kSplit,
  kColumnCount
};

constexpr std::array<std::string_view, kColumnCount> kColumnNames{"id",
                                                                  "session_rowid",
                                                                  "session_id",
                                                                  "kind",
                                                                  "session_title",
                                                                  "session_group",
                                                                  "benchmark_label",
                                                                  "agent",
                                                                  "workspace_hash",
                                                                  "mtime_ms",
                                                                  "ordinal",
                                                                  "started_ms",
                                                                  "ended_ms",
                                                                  "marker_ms",
                                                                  "end_reason",
                                                                  "model_ms",
                                                                  "tool_ms",
                                                                  "interaction_ms",
                                                                  "other_ms",
                                                                  "step_count",
                                                                  "steps_with_usage",
                                                                  "tool_call_count",
                                                                  "tool_fail_count",
                                                                  "model_error_count",
                                                                  "input_tokens",
                                                                  "output_tokens",
                                                                  "cached_tokens",
                                                                  "reasoning_tokens",
                                                                  "cost",
                                                                  "cost_unit",
                                                                  "context_json",
                                                                  "reported_ms",
                                                                  "duration_source",
                                                                  "split"};

using Columns = std::array<int, kColumnCount>;
static_assert(std::tuple_size_v<decltype(TurnRowColumns::index)> == kColumnCount);

Result<TurnRow> map_with(const db::Statement& stmt, const Columns& c) {
  RowReader r(stmt);
  TurnRow row;
  row.id = r.i64(c[kId]);
  row.session_rowid = r.i64(c[kSessionRowid]);
  row.session_id = r.text(c[kSessionId]);
  row.session_kind = r.session_kind(c[kKind], "kind");
  row.session_title = r.optional_text(c[kSessionTitle]);
  row.session_group = r.optional_text(c[kSessionGroup]);
  row.benchmark_label = r.optional_text(c[kBenchmarkLabel]);
  row.agent = r.agent(c[kAgent], "agent");
  row.workspace_hash = r.optional_text(c[kWorkspaceHash]);
  row.source_mtime_ms = r.i64(c[kMtimeMs]);

  model::Turn& t = row.turn;
  t.ordinal = r.i64(c[kOrdinal]);
  t.started_ms = r.i64(c[kStartedMs]);
  t.ended_ms = r.i64(c[kEndedMs]);
  t.marker_ms = r.optional_i64(c[kMarkerMs]);
  t.end_reason = r.optional_text(c[kEndReason]);
  t.model_ms = r.i64(c[kModelMs]);
  t.tool_ms = r.i64(c[kToolMs]);
  t.interaction_ms = r.i64(c[kInteractionMs]);
  t.other_ms = r.i64(c[kOtherMs]);
  t.step_count = r.i64(c[kStepCount]);
  t.steps_with_usage = r.i64(c[kStepsWithUsage]);
  t.tool_call_count = r.i64(c[kToolCallCount]);
  t.tool_fail_count = r.i64(c[kToolFailCount]);
  t.model_error_count = r.i64(c[kModelErrorCount]);
  t.usage.input_tokens = r.optional_f64(c[kInputTokens]);
  t.usage.output_tokens = r.optional_f64(c[kOutputTokens]);
  t.usage.cached_tokens = r.optional_f64(c[kCachedTokens]);
  t.usage.reasoning_tokens = r.optional_f64(c[kReasoningTokens]);
  t.usage.cost = r.optional_f64(c[kCost]);
  t.usage.cost_unit = r.optional_text(c[kCostUnit]);
  t.context = r.context(c[kContextJson]);
  t.reported_ms = r.optional_i64(c[kReportedMs]);
  t.duration_source = r.duration_source(c[kDurationSource], "duration_source");
  t.split = r.duration_source(c[kSplit], "split");

  if (r.error()) return std::unexpected(*r.error());
  return row;
}

// Points each turn id at the rows that hold it, so that statistics stream
// straight into their turns.
using RowsById = std::unordered_map<int64_t, std::vector<size_t>>;

const std::string& stat_name(const model::ToolStat& s) {
  return s.tool;
}
const std::string& stat_name(const model::ModelStat& s) {
  return s.model;
}

model::ToolStat read_tool_stat(RowReader& r) {
  model::ToolStat s;
  s.tool = r.text(1);
  s.calls = r.i64(2);
  s.failures = r.i64(3);
  s.ms = r.f64(4);
  return s;
}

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
    auto more = TRY(stmt.step());
    if (!more) return {};
    RowReader r(stmt);
    int64_t turn_id = r.i64(0);
    Stat stat = read_stat(r);
    if (r.error()) return std::unexpected(*r.error());
    auto it = by_id.find(turn_id);
    if (it == by_id.end()) continue;
    for (size_t i : it->second) (rows[i].turn.*member)[stat_name(stat)] = stat;
  }
}

}  // namespace

const std::string& turns_of_session_sql() {
  static const std::string sql =
      fmt::format("SELECT {} {} WHERE t.session_rowid = ?1 ORDER BY t.ordinal ASC, t.id ASC",
                  kTurnRowSelect, kTurnRowJoins);
  return sql;
}

const std::string& all_turns_sql() {
  static const std::string sql = fmt::format("SELECT {} {}", kTurnRowSelect, kTurnRowJoins);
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

namespace kestrune::store {

Result<TurnRow> map_turn_row(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, kColumnNames));
  return map_with(stmt, columns);
}

Result<TurnRowColumns> turn_row_columns(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, kColumnNames));
  return TurnRowColumns{columns};
}

Result<TurnRow> map_turn_row(const db::Statement& stmt, const TurnRowColumns& columns) {
  return map_with(stmt, columns.index);
}

Result<std::vector<TurnRow>> load_turns(db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, kColumnNames));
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
    auto& slots = by_id[rows[i].id];
    if (slots.empty()) ids.push_back(rows[i].id);
    slots.push_back(i);
  }
  for (size_t begin = 0; begin < ids.size(); begin += kIdChunk) {
    std::span<const int64_t> chunk(ids.data() + begin, std::min(kIdChunk, ids.size() - begin));
    std::string list = sql_placeholders(chunk.size());
    auto tools = TRY(conn.prepare_cached(fmt::format(
        "SELECT turn_id, tool, calls, failures, ms FROM tool_stats WHERE turn_id IN {}", list)));
    TRY(Binder(tools).values(chunk).finish());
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

Result<std::vector<TurnRow>> list_turns(db::Connection& conn, const TurnFilter& f) {
  std::vector<TurnRow> rows;
  TRY(for_each_turn(conn, f, TurnStats::Load, [&](TurnRow&& row) -> Result<bool> {
    rows.push_back(std::move(row));
    return true;
  }));
  return rows;
}

Result<std::vector<TurnRow>> load_turn_rows(db::Connection& conn, std::span<const int64_t> ids) {
  std::unordered_map<int64_t, TurnRow> by_id;
  for (size_t begin = 0; begin < ids.size(); begin += kIdChunk) {
    auto chunk = ids.subspan(begin, std::min(kIdChunk, ids.size() - begin));
    auto stmt =
        TRY(conn.prepare_cached(fmt::format("SELECT {} {} WHERE t.id IN {}", kTurnRowSelect,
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
