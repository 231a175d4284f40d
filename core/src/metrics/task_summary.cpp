/*
 * Folds the turns of one session into a TaskSummary. Adding a turn updates running sums, extremes
 * and last-seen values in one summary. Two cost sums and the place of the newest context are kept
 * beside it, because which of them count is known only as turns arrive. finish moves the summary
 * out and settles what needs the whole fold: the cost, the leading model and the leading tool.
 */
#include "metrics/task_summary.hpp"

#include <algorithm>
#include <cstdlib>

#include "metrics/float_order.hpp"
#include "metrics/totals.hpp"
#include "model/time_math.hpp"
#include "model/turn_measures.hpp"

namespace kestrune::metrics {
namespace {

using model::sat_add;
using model::sat_sub;

// The entry with the largest ms (total order), then the larger count; a full
// tie goes to the name that sorts last. Nothing for an empty table.
template <typename Stat, typename Count>
const Stat* leader(const std::map<std::string, Stat>& totals, Count Stat::* count) {
  const Stat* best = nullptr;
  for (const auto& [name, stat] : totals) {
    if (!best) {
      best = &stat;
      continue;
    }
    int64_t ms = total_order_key(stat.ms);
    int64_t best_ms = total_order_key(best->ms);
    // Names come in map order, so >= on a full tie lets the later name replace the earlier one: of
    // two tools with equal ms and 3 calls each, the one sorting last is kept.
    if (ms > best_ms || (ms == best_ms && stat.*count >= best->*count)) best = &stat;
  }
  return best;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

void TaskAccumulator::add(const store::TurnRow& row) {
  // The TurnRowFacts temporary lasts until this call returns, so the overload below copies the
  // texts it keeps.
  add(store::TurnRowFacts(row).facts());
}

void TaskAccumulator::add(const store::TurnFacts& t) {
  TaskSummary& s = summary_;
  const int64_t active_at = std::max(t.started_ms, t.ended_ms);
  if (s.turn_count == 0) {
    s.session_rowid = t.session->rowid;
    s.session_id = std::string(t.session->session_id);
    s.session_kind = t.session->kind;
    s.title = owned(t.session->title);
    s.group_name = owned(t.session->group);
    s.started_ms = t.started_ms;
    s.last_active_ms = active_at;
  }
  s.started_ms = std::min(s.started_ms, t.started_ms);
  s.last_active_ms = std::max(s.last_active_ms, active_at);
  s.turn_count += 1;
  s.active_ms = sat_add(s.active_ms, sat_sub(t.ended_ms, t.started_ms));
  model::add_measures(s.measures, t.measures);

  model::add_tokens(s.tokens, t.tokens);
  // The first unit seen is the task's. Every turn before it had no unit, so
  // a unitless cost only counts when no unit ever shows up.
  if (!s.cost_unit && t.cost_unit) s.cost_unit = std::string(*t.cost_unit);
  // Costs of 1.50 in CNY, then 0.20 in USD, then 0.30 without unit end as CNY 1.50; the USD amount
  // enters neither sum.
  if (!t.cost_unit)
    add_present(cost_without_unit_, t.cost);
  else if (*t.cost_unit == *s.cost_unit)
    add_present(cost_in_unit_, t.cost);

  // On equal times the turn added later wins. Its id is kept even when the snapshot itself is
  // absent, so a caller can load it through context_turn.
  if (t.has_context && (!context_turn_ || active_at >= context_at_)) {
    s.context = t.context ? std::optional<model::ContextUsage>(*t.context) : std::nullopt;
    context_turn_ = t.id;
    context_at_ = active_at;
  }
  if (t.benchmark_label) s.benchmark_label = std::string(*t.benchmark_label);

  add_tool_stats(s.tool_totals, t.tools);
  add_model_stats(s.model_totals, t.models);
}

TaskSummary TaskAccumulator::finish() && {
  if (summary_.turn_count == 0) std::abort();
  TaskSummary s = std::move(summary_);
  s.cost = s.cost_unit ? cost_in_unit_ : cost_without_unit_;
  if (const auto* m = leader(s.model_totals, &model::ModelStat::steps)) s.dominant_model = m->model;
  if (const auto* tool = leader(s.tool_totals, &model::ToolStat::calls)) {
    s.top_tool = tool->tool;
    s.top_tool_ms = tool->ms;
  }
  return s;
}

TaskSummary aggregate_turns(std::span<const store::TurnRow> rows) {
  TaskAccumulator acc;
  for (const auto& row : rows) acc.add(row);
  return std::move(acc).finish();
}

}  // namespace kestrune::metrics
