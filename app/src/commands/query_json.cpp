/*
 * Turns computed metrics into the JSON objects the page reads, building them key by key. The
 * overview and the task row are the two roots; a task's detail extends the row, and the smaller
 * pieces, such as turns, contexts and per-tool figures, come from the record writers. Two ways of
 * showing a missing value are in use: some keys are left out, others stay with null, and a reader
 * of the JSON has to know which is which.
 */
#include "commands/query_json.hpp"

#include "commands/record_json.hpp"
#include "model/enums.hpp"

namespace kestrune::commands {

using json::Json;
using json::number_or_null;

// An empty table gives an empty object, not null. An amount that is NaN or infinite keeps its unit
// with null, since JSON has no such numbers.
Json cost_table_json(const std::map<std::string, double>& table) {
  Json out = Json::object();
  for (const auto& [unit, amount] : table) out[unit] = number_or_null(amount);
  return out;
}

// Six of the keys are written only when their value is set: title, group_name, benchmark_label,
// dominant_model, top_tool and context. A row therefore has between 22 and 28 keys.
Json task_row_json(const metrics::TaskSummary& s) {
  Json out = Json::object();
  out["session_rowid"] = s.session_rowid;
  out["session_id"] = s.session_id;
  out["session_kind"] = model::to_text(s.session_kind);
  if (s.title) out["title"] = *s.title;
  if (s.group_name) out["group_name"] = *s.group_name;
  if (s.benchmark_label) out["benchmark_label"] = *s.benchmark_label;
  out["started_ms"] = s.started_ms;
  out["last_active_ms"] = s.last_active_ms;
  out["turn_count"] = s.turn_count;
  out["active_ms"] = s.active_ms;
  out["model_ms"] = s.model_ms;
  out["tool_ms"] = s.tool_ms;
  out["interaction_ms"] = s.interaction_ms;
  out["other_ms"] = s.other_ms;
  out["step_count"] = s.step_count;
  out["tool_call_count"] = s.tool_call_count;
  out["tool_fail_count"] = s.tool_fail_count;
  out["model_error_count"] = s.model_error_count;
  out["input_tokens"] = number_or_null(s.input_tokens);
  out["cached_tokens"] = number_or_null(s.cached_tokens);
  out["output_tokens"] = number_or_null(s.output_tokens);
  out["reasoning_tokens"] = number_or_null(s.reasoning_tokens);
  out["cost"] = number_or_null(s.cost);
  out["cost_unit"] = json::value_or_null(s.cost_unit);
  if (s.dominant_model) out["dominant_model"] = *s.dominant_model;
  if (s.top_tool) out["top_tool"] = *s.top_tool;
  // Written even when top_tool is left out, so this key alone does not show that there is a top
  // tool.
  out["top_tool_ms"] = number_or_null(s.top_tool_ms);
  if (s.context) out["context"] = context_json(*s.context);
  return out;
}

Json duration_stats_json(const metrics::DurationStats& d) {
  Json out = Json::object();
  out["count"] = d.count;
  out["min"] = d.min;
  out["p50"] = d.p50;
  out["p90"] = d.p90;
  out["max"] = d.max;
  return out;
}

// Costs are kept apart by unit instead of summed, because amounts in different units cannot be
// added. Lists and tables with nothing in them are still written, as empty arrays or objects.
Json overview_json(const metrics::Overview& o) {
  Json out = Json::object();
  out["sessions"] = o.sessions;
  out["turns"] = o.turns;
  out["turns_with_end_marker"] = o.turns_with_end_marker;
  out["turns_with_reported_duration"] = o.turns_with_reported_duration;
  out["turns_with_estimated_duration"] = o.turns_with_estimated_duration;
  out["turns_without_split"] = o.turns_without_split;
  out["calendar_ms"] = o.calendar_ms;
  out["active_ms"] = o.active_ms;
  out["split_ms"] = o.split_ms;
  out["idle_ms"] = o.idle_ms;
  out["model_ms"] = o.model_ms;
  out["tool_ms"] = o.tool_ms;
  out["interaction_ms"] = o.interaction_ms;
  out["other_ms"] = o.other_ms;
  out["steps"] = o.steps;
  out["steps_with_usage"] = o.steps_with_usage;
  out["tool_calls"] = o.tool_calls;
  out["tool_failures"] = o.tool_failures;
  out["model_errors"] = o.model_errors;
  out["input_tokens"] = number_or_null(o.input_tokens);
  out["cached_tokens"] = number_or_null(o.cached_tokens);
  out["output_tokens"] = number_or_null(o.output_tokens);
  out["reasoning_tokens"] = number_or_null(o.reasoning_tokens);
  out["cost_by_unit"] = cost_table_json(o.cost_by_unit);
  out["session_cost_by_unit"] = cost_table_json(o.session_cost_by_unit);
  out["sessions_with_cost"] = o.sessions_with_cost;
  out["session_context_tokens"] = number_or_null(o.session_context_tokens);
  out["turn_duration_ms"] = duration_stats_json(o.turn_duration_ms);
  out["step_latency_ms"] = duration_stats_json(o.step_latency_ms);
  // The list items carry their name first.
  Json tools = Json::array();
  for (const auto& t : o.by_tool) {
    // The inner braces make this an object with one key, which update then extends: a tool's item
    // ends up with tool, calls, failures and ms.
    Json one = {{"tool", t.tool}};
    one.update(tool_stat_json(t));
    tools.push_back(std::move(one));
  }
  out["by_tool"] = std::move(tools);
  Json models = Json::array();
  for (const auto& m : o.by_model) {
    Json one = {{"model", m.model}};
    // Would overwrite the name if model_stat_json ever wrote a key called "model"; the same holds
    // for "tool" above.
    one.update(model_stat_json(m));
    models.push_back(std::move(one));
  }
  out["by_model"] = std::move(models);
  Json reasons = Json::object();
  for (const auto& [reason, n] : o.end_reasons) reasons[reason] = n;
  out["end_reasons"] = std::move(reasons);
  out["warnings"] = warnings_json(o.warnings);
  Json sources = Json::object();
  for (const auto& [metric, source] : o.sources) sources[metric] = model::to_text(source);
  out["sources"] = std::move(sources);
  return out;
}

// Starts from the finished row and adds three keys, so a change to task_row_json shows here too
// and a detail has at most 31 keys. The added names must stay different from the row's, or they
// would replace its values.
Json task_detail_json(const metrics::TaskDetail& d) {
  Json out = task_row_json(d.summary);
  // The totals are held in the summary but not written by task_row_json, which keeps the rows of
  // the task list short.
  out["tool_stats"] = tool_stats_json(d.summary.tool_totals);
  out["model_stats"] = model_stats_json(d.summary.model_totals);
  Json turns = Json::array();
  for (const auto& row : d.turns) turns.push_back(turn_row_json(row));
  out["turns"] = std::move(turns);
  return out;
}

}  // namespace kestrune::commands
