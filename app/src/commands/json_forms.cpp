/*
 * Turns records into JSON by running constexpr field tables over them: an entry pairs a key with a
 * writer for one member, and write_fields applies the whole table to a record. Tables nest by
 * naming the *_json functions, so a turn row writes its turn, the turn its steps, and a step its
 * usage. A table can name a function only once it is declared, in the header or further up, which
 * fixes the order of the helpers that are local to this code. page_forms reads the same tables for
 * their keys, so an edited entry changes both the output and the key lists.
 */
#include "commands/json_forms.hpp"

#include <array>

#include "json/fields.hpp"
#include "model/enums.hpp"

namespace kestrune::commands {
namespace {

using json::Field;
using json::Json;
using json::number;
using json::or_null;
using json::plain;
using json::text;

using model::ModelStat;
using model::Step;
using model::TokenTotals;
using model::ToolStat;
using model::Turn;
using model::TurnMeasures;
using model::Usage;

// All six keys are there whatever the record holds: or_null writes an absent unit as null, where
// if_present would leave the key out.
constexpr auto kUsage = std::to_array<Field<Usage>>({
    {"input_tokens", number<&Usage::input_tokens>},
    {"output_tokens", number<&Usage::output_tokens>},
    {"cached_tokens", number<&Usage::cached_tokens>},
    {"reasoning_tokens", number<&Usage::reasoning_tokens>},
    {"cost", number<&Usage::cost>},
    {"cost_unit", or_null<&Usage::cost_unit>},
});

// Has no name entry, because these objects are the values of a map whose key is the tool's name.
constexpr auto kToolStat = std::to_array<Field<ToolStat>>({
    {"calls", plain<&ToolStat::calls>},
    {"failures", plain<&ToolStat::failures>},
    {"ms", number<&ToolStat::ms>},
});
// Reuses kToolStat, so a key added there reaches the map values and the by_tool list items alike.
// join puts the name first: tool, calls, failures, ms.
constexpr auto kNamedToolStat =
    json::join(std::to_array<Field<ToolStat>>({{"tool", plain<&ToolStat::tool>}}), kToolStat);

constexpr auto kModelStat = std::to_array<Field<ModelStat>>({
    {"steps", plain<&ModelStat::steps>},
    {"ms", number<&ModelStat::ms>},
    {"input_tokens", number<&ModelStat::input_tokens>},
    {"output_tokens", number<&ModelStat::output_tokens>},
    {"cost", number<&ModelStat::cost>},
});
// Built like kNamedToolStat: model, then the five entries of kModelStat, for the by_model items.
constexpr auto kNamedModelStat =
    json::join(std::to_array<Field<ModelStat>>({{"model", plain<&ModelStat::model>}}), kModelStat);

// Four of the twelve entries (tool, status, model and usage) are left out when absent, so a step
// with none of them is written with eight keys. The page must therefore test for those keys and
// not for null.
constexpr auto kStep = std::to_array<Field<Step>>({
    {"seq", plain<&Step::seq>},
    {"at_ms", plain<&Step::at_ms>},
    {"kind", text<&Step::kind>},
    {"bucket", text<&Step::bucket>},
    {"duration_ms", plain<&Step::duration_ms>},
    {"tool", json::if_present<&Step::tool>},
    {"status", json::if_present<&Step::status>},
    {"model", json::if_present<&Step::model>},
    {"step_index", plain<&Step::step_index>},
    {"is_step_start", plain<&Step::is_step_start>},
    {"usage", json::if_present_as<&Step::usage, usage_json>},
    {"has_error", plain<&Step::has_error>},
});

// json::in reaches through Turn::measures, so model_ms and its neighbours stand beside ordinal and
// there is no nested measures object. An absent marker_ms is written as null, while absent
// end_reason, context and reported_ms are left out; changing a writer from one kind to the other
// changes what the page receives.
constexpr auto kTurn = std::to_array<Field<Turn>>({
    {"ordinal", plain<&Turn::ordinal>},
    {"started_ms", plain<&Turn::started_ms>},
    {"ended_ms", plain<&Turn::ended_ms>},
    {"marker_ms", or_null<&Turn::marker_ms>},
    {"end_reason", json::if_present<&Turn::end_reason>},
    {"model_ms", json::in<&Turn::measures, plain<&TurnMeasures::model_ms>>},
    {"tool_ms", json::in<&Turn::measures, plain<&TurnMeasures::tool_ms>>},
    {"interaction_ms", json::in<&Turn::measures, plain<&TurnMeasures::interaction_ms>>},
    {"other_ms", json::in<&Turn::measures, plain<&TurnMeasures::other_ms>>},
    {"step_count", json::in<&Turn::measures, plain<&TurnMeasures::step_count>>},
    {"steps_with_usage", json::in<&Turn::measures, plain<&TurnMeasures::steps_with_usage>>},
    {"tool_call_count", json::in<&Turn::measures, plain<&TurnMeasures::tool_call_count>>},
    {"tool_fail_count", json::in<&Turn::measures, plain<&TurnMeasures::tool_fail_count>>},
    {"model_error_count", json::in<&Turn::measures, plain<&TurnMeasures::model_error_count>>},
    {"usage", json::as<&Turn::usage, usage_json>},
    {"context", json::if_present_as<&Turn::context, context_json>},
    {"tool_stats", json::as<&Turn::tool_stats, tool_stats_json>},
    {"model_stats", json::as<&Turn::model_stats, model_stats_json>},
    {"steps", json::list_as<&Turn::steps, step_json>},
    {"reported_ms", json::if_present<&Turn::reported_ms>},
    {"duration_source", text<&Turn::duration_source>},
    {"split", text<&Turn::split>},
});

using store::TurnDetail;
using store::TurnRow;

// The turn stays nested under its own key and is not flattened into the row. Of the optional
// texts, workspace_hash is null when absent, while session_title, session_group and
// benchmark_label are left out.
constexpr auto kTurnRow = std::to_array<Field<TurnRow>>({
    {"id", plain<&TurnRow::id>},
    {"session_rowid", plain<&TurnRow::session_rowid>},
    {"session_id", plain<&TurnRow::session_id>},
    {"session_kind", text<&TurnRow::session_kind>},
    {"session_title", json::if_present<&TurnRow::session_title>},
    {"session_group", json::if_present<&TurnRow::session_group>},
    {"benchmark_label", json::if_present<&TurnRow::benchmark_label>},
    {"agent", text<&TurnRow::agent>},
    {"workspace_hash", or_null<&TurnRow::workspace_hash>},
    {"source_mtime_ms", plain<&TurnRow::source_mtime_ms>},
    {"turn", json::as<&TurnRow::turn, turn_json>},
});

// [unit, amount].
Json session_cost_json(const store::SessionCost& c) {
  // A two-element array, not an object: unit "x" with amount 1.5 gives ["x", 1.5]. A non-finite
  // amount gives ["x", null], so the position of the unit never shifts.
  return Json::array({c.unit, json::number_or_null(c.amount)});
}

// After the row's own keys.
constexpr auto kTurnDetail = std::to_array<Field<TurnDetail>>({
    {"session_cost", json::or_null_as<&TurnDetail::session_cost, session_cost_json>},
    {"session_context_tokens", number<&TurnDetail::session_context_tokens>},
});

}  // namespace

Json usage_json(const Usage& u) {
  return json::write_fields(kUsage, u);
}
Json context_json(const model::ContextUsage& c) {
  return model::context_usage_value(c);
}
Json tool_stat_json(const ToolStat& s) {
  return json::write_fields(kToolStat, s);
}
Json model_stat_json(const ModelStat& s) {
  return json::write_fields(kModelStat, s);
}

Json tool_stats_json(const std::map<std::string, ToolStat>& stats) {
  return json::object_of(stats, tool_stat_json);
}

Json model_stats_json(const std::map<std::string, ModelStat>& stats) {
  return json::object_of(stats, model_stat_json);
}

Json step_json(const Step& s) {
  return json::write_fields(kStep, s);
}
Json turn_json(const Turn& t) {
  return json::write_fields(kTurn, t);
}
Json turn_row_json(const TurnRow& row) {
  return json::write_fields(kTurnRow, row);
}

// The detail's keys are added to the row's own object, so session_cost lies beside id and not
// under a separate row key. A key of kTurnRow must not be used again in kTurnDetail, since both
// land in the same object.
Json turn_detail_json(const TurnDetail& detail) {
  Json out = turn_row_json(detail.row);
  json::put_fields(out, kTurnDetail, detail);
  return out;
}

// The stored forms are the page's: one writer for both.
Json warnings_json(const model::Warnings& w) {
  return model::warnings_value(w);
}

namespace {

using metrics::DurationStats;
using metrics::Overview;
using metrics::TaskDetail;
using metrics::TaskSummary;

constexpr auto kDurationStats = std::to_array<Field<DurationStats>>({
    {"count", plain<&DurationStats::count>},
    {"min", plain<&DurationStats::min>},
    {"p50", plain<&DurationStats::p50>},
    {"p90", plain<&DurationStats::p90>},
    {"max", plain<&DurationStats::max>},
});

// Flattens three sources into one level: the summary's own members, its measures and its tokens.
// steps_with_usage is not among the measures written here, although a turn and the overview carry
// it.
constexpr auto kTaskRow = std::to_array<Field<TaskSummary>>({
    {"session_rowid", plain<&TaskSummary::session_rowid>},
    {"session_id", plain<&TaskSummary::session_id>},
    {"session_kind", text<&TaskSummary::session_kind>},
    {"title", json::if_present<&TaskSummary::title>},
    {"group_name", json::if_present<&TaskSummary::group_name>},
    {"benchmark_label", json::if_present<&TaskSummary::benchmark_label>},
    {"started_ms", plain<&TaskSummary::started_ms>},
    {"last_active_ms", plain<&TaskSummary::last_active_ms>},
    {"turn_count", plain<&TaskSummary::turn_count>},
    {"active_ms", plain<&TaskSummary::active_ms>},
    {"model_ms", json::in<&TaskSummary::measures, plain<&TurnMeasures::model_ms>>},
    {"tool_ms", json::in<&TaskSummary::measures, plain<&TurnMeasures::tool_ms>>},
    {"interaction_ms", json::in<&TaskSummary::measures, plain<&TurnMeasures::interaction_ms>>},
    {"other_ms", json::in<&TaskSummary::measures, plain<&TurnMeasures::other_ms>>},
    {"step_count", json::in<&TaskSummary::measures, plain<&TurnMeasures::step_count>>},
    {"tool_call_count", json::in<&TaskSummary::measures, plain<&TurnMeasures::tool_call_count>>},
    {"tool_fail_count", json::in<&TaskSummary::measures, plain<&TurnMeasures::tool_fail_count>>},
    {"model_error_count",
     json::in<&TaskSummary::measures, plain<&TurnMeasures::model_error_count>>},
    {"input_tokens", json::in<&TaskSummary::tokens, number<&TokenTotals::input_tokens>>},
    {"cached_tokens", json::in<&TaskSummary::tokens, number<&TokenTotals::cached_tokens>>},
    {"output_tokens", json::in<&TaskSummary::tokens, number<&TokenTotals::output_tokens>>},
    {"reasoning_tokens", json::in<&TaskSummary::tokens, number<&TokenTotals::reasoning_tokens>>},
    {"cost", number<&TaskSummary::cost>},
    {"cost_unit", or_null<&TaskSummary::cost_unit>},
    {"dominant_model", json::if_present<&TaskSummary::dominant_model>},
    {"top_tool", json::if_present<&TaskSummary::top_tool>},
    {"top_tool_ms", number<&TaskSummary::top_tool_ms>},
    {"context", json::if_present_as<&TaskSummary::context, context_json>},
});

// After the row's own keys.
constexpr auto kTaskDetail = std::to_array<Field<TaskDetail>>({
    {"tool_stats", {[](Json& out, std::string_view key, const TaskDetail& d) {
       // The totals lie one level down, in d.summary, and also need a form function, so a small
       // writer does both steps. It takes the key from the table, which leaves the name in one
       // place for the output and for keys_of.
       out[std::string(key)] = tool_stats_json(d.summary.tool_totals);
     }}},
    {"model_stats", {[](Json& out, std::string_view key, const TaskDetail& d) {
       out[std::string(key)] = model_stats_json(d.summary.model_totals);
     }}},
    {"turns", json::list_as<&TaskDetail::turns, turn_row_json>},
});

// Gives list_as a function to call for an item, since it takes a writer and not a table. The
// by_tool items thus carry their name, unlike the values of tool_stats.
Json named_tool_stat(const ToolStat& s) {
  return json::write_fields(kNamedToolStat, s);
}
Json named_model_stat(const ModelStat& s) {
  return json::write_fields(kNamedModelStat, s);
}
// The value writer that map_as needs for Overview::sources: the enum is written as its text, not
// as a number.
Json source_text(model::DurationSource s) {
  return model::to_text(s);
}

// Several keys are shorter than the members behind them: step_count is written as steps,
// tool_call_count as tool_calls, tool_fail_count as tool_failures and model_error_count as
// model_errors. Turns and task rows keep the longer names, so the same measure has two keys on the
// page. Costs stay in tables by unit, because amounts in different units cannot be added up.
constexpr auto kOverview = std::to_array<Field<Overview>>({
    {"sessions", plain<&Overview::sessions>},
    {"turns", plain<&Overview::turns>},
    {"turns_with_end_marker", plain<&Overview::turns_with_end_marker>},
    {"turns_with_reported_duration", plain<&Overview::turns_with_reported_duration>},
    {"turns_with_estimated_duration", plain<&Overview::turns_with_estimated_duration>},
    {"turns_without_split", plain<&Overview::turns_without_split>},
    {"calendar_ms", plain<&Overview::calendar_ms>},
    {"active_ms", plain<&Overview::active_ms>},
    {"split_ms", plain<&Overview::split_ms>},
    {"idle_ms", plain<&Overview::idle_ms>},
    {"model_ms", json::in<&Overview::measures, plain<&TurnMeasures::model_ms>>},
    {"tool_ms", json::in<&Overview::measures, plain<&TurnMeasures::tool_ms>>},
    {"interaction_ms", json::in<&Overview::measures, plain<&TurnMeasures::interaction_ms>>},
    {"other_ms", json::in<&Overview::measures, plain<&TurnMeasures::other_ms>>},
    {"steps", json::in<&Overview::measures, plain<&TurnMeasures::step_count>>},
    {"steps_with_usage", json::in<&Overview::measures, plain<&TurnMeasures::steps_with_usage>>},
    {"tool_calls", json::in<&Overview::measures, plain<&TurnMeasures::tool_call_count>>},
    {"tool_failures", json::in<&Overview::measures, plain<&TurnMeasures::tool_fail_count>>},
    {"model_errors", json::in<&Overview::measures, plain<&TurnMeasures::model_error_count>>},
    {"input_tokens", json::in<&Overview::tokens, number<&TokenTotals::input_tokens>>},
    {"cached_tokens", json::in<&Overview::tokens, number<&TokenTotals::cached_tokens>>},
    {"output_tokens", json::in<&Overview::tokens, number<&TokenTotals::output_tokens>>},
    {"reasoning_tokens", json::in<&Overview::tokens, number<&TokenTotals::reasoning_tokens>>},
    {"cost_by_unit", json::as<&Overview::cost_by_unit, cost_table_json>},
    {"session_cost_by_unit", json::as<&Overview::session_cost_by_unit, cost_table_json>},
    {"sessions_with_cost", plain<&Overview::sessions_with_cost>},
    {"session_context_tokens", number<&Overview::session_context_tokens>},
    {"turn_duration_ms", json::as<&Overview::turn_duration_ms, duration_stats_json>},
    {"step_latency_ms", json::as<&Overview::step_latency_ms, duration_stats_json>},
    // The list items carry their name first.
    {"by_tool", json::list_as<&Overview::by_tool, named_tool_stat>},
    {"by_model", json::list_as<&Overview::by_model, named_model_stat>},
    {"end_reasons", plain<&Overview::end_reasons>},
    {"warnings", json::as<&Overview::warnings, warnings_json>},
    {"sources", json::map_as<&Overview::sources, source_text>},
});

}  // namespace

// A unit whose amount is not finite keeps its key: amounts of 2.5 for "a" and NaN for "b" give
// {"a": 2.5, "b": null}.
Json cost_table_json(const std::map<std::string, double>& table) {
  return json::object_of(table, json::number_or_null);
}

Json duration_stats_json(const DurationStats& d) {
  return json::write_fields(kDurationStats, d);
}
Json overview_json(const Overview& o) {
  return json::write_fields(kOverview, o);
}
Json task_row_json(const TaskSummary& s) {
  return json::write_fields(kTaskRow, s);
}

// Works like turn_detail_json, with the row's keys first and the detail's added to the same
// object. put_fields gets the whole detail and not its summary, because turns is a member of d
// while the two totals are reached through d.summary.
Json task_detail_json(const TaskDetail& d) {
  Json out = task_row_json(d.summary);
  json::put_fields(out, kTaskDetail, d);
  return out;
}

namespace {

using metrics::AgentBenchmark;
using metrics::AgentCoverage;
using metrics::BenchmarkSummary;
using metrics::CoverageRow;

// Two sets of measures feed this table: the times come from split_measures, the tool and error
// counts from measures. Both are read through TurnMeasures members, so mixing them up would still
// compile and only the figures would be wrong. other_ms is not written here. duration_ms is an
// object of statistics (count, min, p50, p90, max), not a single number; the average has its own
// key.
constexpr auto kAgentBenchmark = std::to_array<Field<AgentBenchmark>>({
    {"agent", text<&AgentBenchmark::agent>},
    {"runs", plain<&AgentBenchmark::runs>},
    {"duration_ms", json::as<&AgentBenchmark::duration_ms, duration_stats_json>},
    {"avg_duration_ms", plain<&AgentBenchmark::avg_duration_ms>},
    {"duration_source", text<&AgentBenchmark::duration_source>},
    {"split_runs", plain<&AgentBenchmark::split_runs>},
    {"split_ms", plain<&AgentBenchmark::split_ms>},
    {"model_ms", json::in<&AgentBenchmark::split_measures, plain<&TurnMeasures::model_ms>>},
    {"tool_ms", json::in<&AgentBenchmark::split_measures, plain<&TurnMeasures::tool_ms>>},
    {"interaction_ms",
     json::in<&AgentBenchmark::split_measures, plain<&TurnMeasures::interaction_ms>>},
    {"tool_calls", json::in<&AgentBenchmark::measures, plain<&TurnMeasures::tool_call_count>>},
    {"tool_failures", json::in<&AgentBenchmark::measures, plain<&TurnMeasures::tool_fail_count>>},
    {"model_errors", json::in<&AgentBenchmark::measures, plain<&TurnMeasures::model_error_count>>},
    {"output_tokens", number<&AgentBenchmark::output_tokens>},
    {"cost_by_unit", json::as<&AgentBenchmark::cost_by_unit, cost_table_json>},
    {"session_cost_by_unit", json::as<&AgentBenchmark::session_cost_by_unit, cost_table_json>},
});

// Not declared in the header, so it must stand below its table and above kBenchmarkSummary, which
// names it as a template argument.
Json agent_benchmark_json(const AgentBenchmark& a) {
  return json::write_fields(kAgentBenchmark, a);
}

constexpr auto kBenchmarkSummary = std::to_array<Field<BenchmarkSummary>>({
    {"label", plain<&BenchmarkSummary::label>},
    {"total_runs", plain<&BenchmarkSummary::total_runs>},
    {"agents", json::list_as<&BenchmarkSummary::agents, agent_benchmark_json>},
});

constexpr auto kCoverageRow = std::to_array<Field<CoverageRow>>({
    {"metric", text<&CoverageRow::metric>},
    {"source", text<&CoverageRow::source>},
    {"note", plain<&CoverageRow::note>},
});

// Bound to its place like agent_benchmark_json: kAgentCoverage below names it.
Json coverage_row_json(const CoverageRow& r) {
  return json::write_fields(kCoverageRow, r);
}

// app_version keeps its key and is null when absent; it is not left out.
constexpr auto kAgentCoverage = std::to_array<Field<AgentCoverage>>({
    {"agent", text<&AgentCoverage::agent>},
    {"applies_to", plain<&AgentCoverage::applies_to>},
    {"app_version", or_null<&AgentCoverage::app_version>},
    {"rows", json::list_as<&AgentCoverage::rows, coverage_row_json>},
});

}  // namespace

Json benchmarks_json(const std::vector<BenchmarkSummary>& summaries) {
  // The array follows the order of the vector, so any sorting has to be done before this call.
  return json::array_of(summaries, [](const BenchmarkSummary& s) {
    return json::write_fields(kBenchmarkSummary, s);
  });
}

Json labels_json(const std::vector<std::string>& labels) {
  return Json(labels);
}
Json label_json(const std::optional<std::string>& label) {
  // No label is answered as null, which keeps it distinct from a label that is an empty string.
  return json::value_or_null(label);
}
Json coverage_json(const AgentCoverage& c) {
  return json::write_fields(kAgentCoverage, c);
}
Json settings_json(bool show_titles) {
  // The inner braces make one pair of key and value, so true gives {"show_titles": true}.
  return Json::object({{"show_titles", show_titles}});
}

// The keys come from the very tables the writers use, so renaming, adding or dropping an entry
// shows up here without further work. The interface names are typed by hand, and a new table is
// covered only once a line for it is added to the list.
std::vector<PageForm> page_forms() {
  // Mirrors write_fields followed by put_fields: the row's keys, then the detail's. The first list
  // is taken by value so that it can be extended and returned. A TurnDetail gets 11 + 2 = 13 keys
  // and a TaskDetail 28 + 3 = 31. If a detail writer stopped starting from its row, its line below
  // would have to change too.
  auto joined = [](json::KeyList a, const json::KeyList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<PageForm> out = {
      {"Usage", json::keys_of(kUsage)},
      {"ToolStatValue", json::keys_of(kToolStat)},
      {"ModelStatValue", json::keys_of(kModelStat)},
      {"NamedToolStat", json::keys_of(kNamedToolStat)},
      {"NamedModelStat", json::keys_of(kNamedModelStat)},
      {"Step", json::keys_of(kStep)},
      {"Turn", json::keys_of(kTurn)},
      {"TurnRow", json::keys_of(kTurnRow)},
      {"TurnDetail", joined(json::keys_of(kTurnRow), json::keys_of(kTurnDetail))},
      {"DurationStats", json::keys_of(kDurationStats)},
      {"TaskRow", json::keys_of(kTaskRow)},
      {"TaskDetail", joined(json::keys_of(kTaskRow), json::keys_of(kTaskDetail))},
      {"Overview", json::keys_of(kOverview)},
      {"AgentBenchmark", json::keys_of(kAgentBenchmark)},
      {"BenchmarkSummary", json::keys_of(kBenchmarkSummary)},
      {"CoverageRow", json::keys_of(kCoverageRow)},
      {"AgentCoverage", json::keys_of(kAgentCoverage)},
  };
  // The loop keeps the returned vector alive until it ends, and auto& gives access to its elements
  // themselves, so their key lists can be moved out and not copied.
  for (auto& form : state_page_forms()) out.push_back(std::move(form));
  return out;
}

}  // namespace kestrune::commands
