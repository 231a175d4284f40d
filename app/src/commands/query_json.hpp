#pragma once
// The JSON forms of the overview and of tasks.

#include <map>
#include <string>

#include "json/write.hpp"
#include "metrics/durations.hpp"
#include "metrics/overview.hpp"
#include "metrics/task_summary.hpp"
#include "metrics/tasks.hpp"

namespace kestrune::commands {

json::Json duration_stats_json(const metrics::DurationStats& d);
// Unit -> amount, units in byte order; a non-finite amount as null.
json::Json cost_table_json(const std::map<std::string, double>& table);
json::Json overview_json(const metrics::Overview& o);
// The 28 keys of a task row.
json::Json task_row_json(const metrics::TaskSummary& s);
// The row's keys, then "context", "tool_stats", "model_stats" and "turns".
json::Json task_detail_json(const metrics::TaskDetail& d);

}  // namespace kestrune::commands
