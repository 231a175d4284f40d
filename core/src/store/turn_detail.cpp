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
  if (auto ok = stmt->bind_all(d.row.session_rowid); !ok) return ok;
  auto found = stmt->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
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
  auto stmt = conn.prepare_cached(kStepsSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->bind_all(turn_id); !ok) return ok;
  auto columns = resolve_columns(*stmt, kStepColumnNames);
  if (!columns) return std::unexpected(columns.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto step = map_step_with(*stmt, *columns);
    if (!step) return std::unexpected(step.error());
    out.push_back(std::move(*step));
  }
}

}  // namespace

Result<model::Step> map_step_row(const db::Statement& stmt) {
  auto columns = resolve_columns(stmt, kStepColumnNames);
  if (!columns) return std::unexpected(columns.error());
  return map_step_with(stmt, *columns);
}

Result<std::optional<TurnDetail>> load_turn_detail(db::Connection& conn, int64_t turn_id) {
  TurnDetail d;
  {
    auto stmt = conn.prepare_cached(one_turn_sql());
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_all(turn_id); !ok) return std::unexpected(ok.error());
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    auto row = map_turn_row(*stmt);
    if (!row) return std::unexpected(row.error());
    d.row = std::move(*row);
  }
  std::vector<TurnRow> one(1, std::move(d.row));
  if (auto ok = load_turn_stats(conn, one); !ok) return std::unexpected(ok.error());
  d.row = std::move(one.front());
  if (auto ok = read_session_facts(conn, d); !ok) return std::unexpected(ok.error());
  if (auto ok = read_steps(conn, turn_id, d.row.turn.steps); !ok)
    return std::unexpected(ok.error());
  return d;
}

}  // namespace kestrune::store
