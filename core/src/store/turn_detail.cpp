#include "store/turn_detail.hpp"

#include <array>

#include "model/json_forms.hpp"
#include "store/row_reader.hpp"

namespace kestrune::store {
namespace {

using model::Result;

enum StepCol : size_t {
  kSeq,
  kAtMs,
  kKind,
  kBucket,
  kDurationMs,
  kTool,
  kStatus,
  kModel,
  kStepIndex,
  kIsStepStart,
  kInputTokens,
  kOutputTokens,
  kCachedTokens,
  kReasoningTokens,
  kCost,
  kCostUnit,
  kHasError,
  kStepColumnCount
};

constexpr std::array<std::string_view, kStepColumnCount> kStepColumnNames{
    "seq",          "at_ms",         "kind",          "bucket",           "duration_ms",
    "tool",         "status",        "model",         "step_index",       "is_step_start",
    "input_tokens", "output_tokens", "cached_tokens", "reasoning_tokens", "cost",
    "cost_unit",    "has_error"};

constexpr std::string_view kStepsSql =
    "SELECT seq, at_ms, kind, bucket, duration_ms, tool, status, model, step_index, "
    "is_step_start, input_tokens, output_tokens, cached_tokens, reasoning_tokens, cost, "
    "cost_unit, has_error FROM steps WHERE turn_id = ?1 ORDER BY seq, id";

Result<model::Step> map_step_with(const db::Statement& stmt,
                                  const std::array<int, kStepColumnCount>& c) {
  RowReader r(stmt);
  model::Step s;
  s.seq = r.i64(c[kSeq]);
  s.at_ms = r.i64(c[kAtMs]);
  s.kind = r.step_kind(c[kKind], "kind");
  s.bucket = r.bucket(c[kBucket], "bucket");
  s.duration_ms = r.i64(c[kDurationMs]);
  s.tool = r.optional_text(c[kTool]);
  s.status = r.optional_text(c[kStatus]);
  s.model = r.optional_text(c[kModel]);
  s.step_index = r.i64(c[kStepIndex]);
  s.is_step_start = r.flag(c[kIsStepStart]);
  model::Usage u;
  u.input_tokens = r.optional_f64(c[kInputTokens]);
  u.output_tokens = r.optional_f64(c[kOutputTokens]);
  u.cached_tokens = r.optional_f64(c[kCachedTokens]);
  u.reasoning_tokens = r.optional_f64(c[kReasoningTokens]);
  u.cost = r.optional_f64(c[kCost]);
  u.cost_unit = r.optional_text(c[kCostUnit]);
  s.has_error = r.flag(c[kHasError]);
  if (r.error()) return std::unexpected(*r.error());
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
      conn.prepare_cached("SELECT cost, cost_unit, context_json FROM sessions WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  TRY(stmt->bind_all(d.row.session_rowid));
  auto found = TRY(stmt->step());
  if (!found) return {};
  RowReader r(*stmt);
  auto cost = r.optional_f64(0);
  auto unit = r.optional_text(1);
  auto context_json = r.optional_text(2);
  if (r.error()) return std::unexpected(*r.error());
  if (cost) d.session_cost = SessionCost{*cost, unit.value_or("")};
  if (context_json) {
    auto context = model::context_usage_from_json(*context_json);
    if (context && context->total_tokens && *context->total_tokens > 0)
      d.session_context_tokens = context->total_tokens;
  }
  return {};
}

Result<void> read_steps(db::Connection& conn, int64_t turn_id, std::vector<model::Step>& out) {
  auto stmt = TRY(conn.prepare_cached(kStepsSql));
  TRY(stmt.bind_all(turn_id));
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
  std::vector<TurnRow> one(1, d.row);
  TRY(load_turn_stats(conn, one));
  d.row = std::move(one.front());
  TRY(read_session_facts(conn, d));
  TRY(read_steps(conn, turn_id, d.row.turn.steps));
  return d;
}

}  // namespace kestrune::store
