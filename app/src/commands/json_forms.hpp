#pragma once
// The JSON forms of every record the commands answer or emit, written once
// and each from a table of its fields (json/fields.hpp): keys in the table's
// order, absent optional texts left out where the form says so, non-finite
// numbers as null. Warnings, Structure and ContextUsage are written as their
// columns store them (model/json_forms.hpp).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/status_commands.hpp"
#include "json/fields.hpp"
#include "json/write.hpp"
#include "metrics/benchmarks.hpp"
#include "metrics/coverage.hpp"
#include "metrics/durations.hpp"
#include "metrics/overview.hpp"
#include "metrics/task_summary.hpp"
#include "metrics/tasks.hpp"
#include "model/json_forms.hpp"
#include "model/records.hpp"
#include "model/structure.hpp"
#include "store/fingerprints.hpp"
#include "store/turn_detail.hpp"
#include "store/turn_rows.hpp"
#include "sync/sync.hpp"

namespace kestrune::commands {

// A path is written as its text only when its bytes are UTF-8: our writer
// would replace the others, and the page would get another path than ours.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";
CommandResult<json::Json> path_value(const std::optional<std::filesystem::path>& path);

// The turn records.
json::Json usage_json(const model::Usage& u);
json::Json context_json(const model::ContextUsage& c);
// {"calls","failures","ms"} and {"steps","ms","input_tokens","output_tokens","cost"},
// without the name, which their tables give as the key.
json::Json tool_stat_json(const model::ToolStat& s);
json::Json model_stat_json(const model::ModelStat& s);
// Objects keyed by name in byte order, each value as above.
json::Json tool_stats_json(const std::map<std::string, model::ToolStat>& stats);
json::Json model_stats_json(const std::map<std::string, model::ModelStat>& stats);
json::Json step_json(const model::Step& s);
json::Json turn_json(const model::Turn& t);
json::Json turn_row_json(const store::TurnRow& row);
json::Json turn_detail_json(const store::TurnDetail& detail);
// "unknown_event_types" is left out when there are none.
json::Json warnings_json(const model::Warnings& w);

// The overview and tasks.
json::Json duration_stats_json(const metrics::DurationStats& d);
// Unit -> amount, units in byte order; a non-finite amount as null.
json::Json cost_table_json(const std::map<std::string, double>& table);
json::Json overview_json(const metrics::Overview& o);
// The 28 keys of a task row.
json::Json task_row_json(const metrics::TaskSummary& s);
// The row's keys, then "tool_stats", "model_stats" and "turns".
json::Json task_detail_json(const metrics::TaskDetail& d);

// Benchmarks, coverage and settings.
json::Json benchmarks_json(const std::vector<metrics::BenchmarkSummary>& summaries);
json::Json labels_json(const std::vector<std::string>& labels);
json::Json label_json(const std::optional<std::string>& label);
json::Json coverage_json(const metrics::AgentCoverage& c);
json::Json settings_json(bool show_titles);

// The agents' state: fingerprints, `status`, the scan's reports and progress.
json::Json fingerprint_value(const store::FingerprintStatus& f);
// Fails with "JSON error: " and kInvalidPathText when a root is not UTF-8.
CommandResult<json::Json> agent_statuses_json(const std::vector<AgentStatus>& statuses);
// The `scan-progress` payload.
json::Json scan_progress_value(const sync::SyncProgress& p);
// A failure's label is cut to its first 8 characters here; the store keeps
// the whole stem.
inline constexpr size_t kFailureLabelChars = 8;
json::Json scan_failure_value(const sync::ScanFailure& f);
CommandResult<json::Json> scan_report_value(const sync::AgentScanReport& r);
// {"agents":[…]}: the `scan` answer and the `data-updated` payload. Fails with
// kInvalidPathText when a report's root is not UTF-8.
CommandResult<std::string> serialize_scan_result(const std::vector<sync::AgentScanReport>& reports);

// Each table's keys, and whether each is left out when absent, under the
// name of the page's interface for the record (web/src/ipc/types.ts): what a
// test holds against the page's types. The forms without a table (settings,
// the scan's result) and the stored ones (Warnings, ContextUsage) are not in it.
struct PageForm {
  std::string_view interface;
  json::KeyList keys;
};
std::vector<PageForm> page_forms();
// The part of page_forms() whose tables are in json_forms_state.cpp.
std::vector<PageForm> state_page_forms();

}  // namespace kestrune::commands
