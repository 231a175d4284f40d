/*
 * Writes turns and the records inside them as JSON, from the innermost piece outwards: usage and
 * steps go into a turn, a turn into its row, and a row into the detail with the session's figures.
 * The same small writers also serve the task and overview forms, so a key changed in one of them
 * changes several answers. Contexts and warnings are passed to the model's own writers instead of
 * being spelled out again.
 */
#include "commands/record_json.hpp"

#include "model/enums.hpp"
#include "model/json_forms.hpp"

namespace kestrune::commands {
namespace {

using json::Json;
using json::number_or_null;

// Leaves the key out when the value is unset, where value_or_null would write null. A value that
// is set but empty is still written, as an empty string.
void put_if(Json& out, const char* key, const std::optional<std::string>& v) {
  if (v) out[key] = *v;
}

}  // namespace

// All six keys are present whatever is known, so a missing figure shows as null and is not
// mistaken for zero.
Json usage_json(const model::Usage& u) {
  Json out = Json::object();
  out["input_tokens"] = number_or_null(u.input_tokens);
  out["output_tokens"] = number_or_null(u.output_tokens);
  out["cached_tokens"] = number_or_null(u.cached_tokens);
  out["reasoning_tokens"] = number_or_null(u.reasoning_tokens);
  out["cost"] = number_or_null(u.cost);
  out["cost_unit"] = json::value_or_null(u.cost_unit);
  return out;
}

Json context_json(const model::ContextUsage& c) {
  return model::context_usage_value(c);
}

Json tool_stat_json(const model::ToolStat& s) {
  Json out = Json::object();
  out["calls"] = s.calls;
  out["failures"] = s.failures;
  out["ms"] = number_or_null(s.ms);
  return out;
}

Json model_stat_json(const model::ModelStat& s) {
  Json out = Json::object();
  out["steps"] = s.steps;
  out["ms"] = number_or_null(s.ms);
  out["input_tokens"] = number_or_null(s.input_tokens);
  out["output_tokens"] = number_or_null(s.output_tokens);
  out["cost"] = number_or_null(s.cost);
  return out;
}

// Keyed by tool name, in the map's sorted order; no tools gives an empty object.
Json tool_stats_json(const std::map<std::string, model::ToolStat>& stats) {
  Json out = Json::object();
  for (const auto& [name, s] : stats) out[name] = tool_stat_json(s);
  return out;
}

Json model_stats_json(const std::map<std::string, model::ModelStat>& stats) {
  Json out = Json::object();
  for (const auto& [name, s] : stats) out[name] = model_stat_json(s);
  return out;
}

// Eight keys are always there; tool, status, model and usage appear only when set, so a step has
// from 8 to 12.
Json step_json(const model::Step& s) {
  Json out = Json::object();
  out["seq"] = s.seq;
  out["at_ms"] = s.at_ms;
  out["kind"] = model::to_text(s.kind);
  out["bucket"] = model::to_text(s.bucket);
  out["duration_ms"] = s.duration_ms;
  put_if(out, "tool", s.tool);
  put_if(out, "status", s.status);
  put_if(out, "model", s.model);
  out["step_index"] = s.step_index;
  out["is_step_start"] = s.is_step_start;
  if (s.usage) out["usage"] = usage_json(*s.usage);
  out["has_error"] = s.has_error;
  return out;
}

// The missing values are shown in two ways here: marker_ms stays as null, while end_reason,
// context and reported_ms lose their key. Steps keep the order they have in the turn.
Json turn_json(const model::Turn& t) {
  Json out = Json::object();
  out["ordinal"] = t.ordinal;
  out["started_ms"] = t.started_ms;
  out["ended_ms"] = t.ended_ms;
  out["marker_ms"] = json::value_or_null(t.marker_ms);
  put_if(out, "end_reason", t.end_reason);
  out["model_ms"] = t.model_ms;
  out["tool_ms"] = t.tool_ms;
  out["interaction_ms"] = t.interaction_ms;
  out["other_ms"] = t.other_ms;
  out["step_count"] = t.step_count;
  out["steps_with_usage"] = t.steps_with_usage;
  out["tool_call_count"] = t.tool_call_count;
  out["tool_fail_count"] = t.tool_fail_count;
  out["model_error_count"] = t.model_error_count;
  out["usage"] = usage_json(t.usage);
  if (t.context) out["context"] = context_json(*t.context);
  out["tool_stats"] = tool_stats_json(t.tool_stats);
  out["model_stats"] = model_stats_json(t.model_stats);
  Json steps = Json::array();
  for (const auto& s : t.steps) steps.push_back(step_json(s));
  out["steps"] = std::move(steps);
  if (t.reported_ms) out["reported_ms"] = *t.reported_ms;
  out["duration_source"] = model::to_text(t.duration_source);
  out["split"] = model::to_text(t.split);
  return out;
}

// The turn is nested under its own key, so its fields do not mix with those of the session around
// it.
Json turn_row_json(const store::TurnRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["session_rowid"] = row.session_rowid;
  out["session_id"] = row.session_id;
  out["session_kind"] = model::to_text(row.session_kind);
  put_if(out, "session_title", row.session_title);
  put_if(out, "session_group", row.session_group);
  put_if(out, "benchmark_label", row.benchmark_label);
  out["agent"] = model::to_text(row.agent);
  out["workspace_hash"] = json::value_or_null(row.workspace_hash);
  out["source_mtime_ms"] = row.source_mtime_ms;
  out["turn"] = turn_json(row.turn);
  return out;
}

// Adds the two session figures beside "turn", at the top level of the row, because they belong to
// the whole session and not to this turn.
Json turn_detail_json(const store::TurnDetail& detail) {
  Json out = turn_row_json(detail.row);
  if (detail.session_cost) {
    // A pair of unit and amount: 1.5 of unit "x" becomes ["x", 1.5]. An amount that is not finite
    // gives ["x", null], which differs from the plain null written when the session has no cost.
    out["session_cost"] =
        Json::array({detail.session_cost->unit, number_or_null(detail.session_cost->amount)});
  } else {
    out["session_cost"] = nullptr;
  }
  out["session_context_tokens"] = number_or_null(detail.session_context_tokens);
  return out;
}

// The stored forms are the page's: one writer for both.
Json warnings_json(const model::Warnings& w) {
  return model::warnings_value(w);
}

}  // namespace kestrune::commands
