#pragma once
// A task is one session seen through its turns. Its summary is a fold: the
// turns go into an accumulator one at a time, in the caller's order, so a
// list of many tasks keeps one accumulator per session instead of the turns.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "model/enums.hpp"
#include "model/records.hpp"
#include "store/turn_facts.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::metrics {

struct TaskSummary {
  int64_t session_rowid = 0;
  std::string session_id;
  model::SessionKind session_kind = model::SessionKind::Main;
  std::optional<std::string> title;
  std::optional<std::string> group_name;
  std::optional<std::string> benchmark_label;
  int64_t started_ms = 0;
  int64_t last_active_ms = 0;
  int64_t turn_count = 0;
  int64_t active_ms = 0;
  // Its steps_with_usage is summed too, and not shown.
  model::TurnMeasures measures;
  model::TokenTotals tokens;
  // Only the costs in cost_unit (a cost without unit where cost_unit is
  // absent): amounts in different units are never added into one figure.
  std::optional<double> cost;
  std::optional<std::string> cost_unit;
  std::optional<std::string> dominant_model;
  std::optional<std::string> top_tool;
  double top_tool_ms = 0;
  std::optional<model::ContextUsage> context;
  std::map<std::string, model::ToolStat> tool_totals;
  std::map<std::string, model::ModelStat> model_totals;
  bool operator==(const TaskSummary&) const = default;
};

class TaskAccumulator {
 public:
  // Every turn added belongs to the session of the first.
  void add(const store::TurnFacts& turn);
  void add(const store::TurnRow& row);
  bool empty() const { return summary_.turn_count == 0; }
  // The turn whose context snapshot the task shows, if any has one. When its
  // facts came without the snapshot (the read model's), the summary has none
  // until the caller puts it in.
  std::optional<int64_t> context_turn() const { return context_turn_; }
  // Ends the fold. With no turn added it aborts: a task has at least one.
  TaskSummary finish() &&;

 private:
  TaskSummary summary_;
  // The later of start and end of the turn whose snapshot is kept.
  int64_t context_at_ = 0;
  std::optional<int64_t> context_turn_;
  std::optional<double> cost_in_unit_;
  std::optional<double> cost_without_unit_;
};

// Folds a non-empty list of one session's turns, in list order.
TaskSummary aggregate_turns(std::span<const store::TurnRow> rows);

}  // namespace kestrune::metrics
