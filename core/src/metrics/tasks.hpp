#pragma once
// Tasks (sessions seen through their turns) as the task list and the task
// page ask for them. A turn that holds nothing (no time, no step, no tool
// call) is never part of a task.

#include <cstdint>
#include <optional>
#include <vector>

#include "db/connection.hpp"
#include "metrics/task_summary.hpp"
#include "store/turn_filter.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::metrics {

// One summary per session of the selected non-empty turns, most recently
// active first (then the larger session row id), cut to max(limit, 0) after
// all are summed. The turns stream through one accumulator per session.
model::Result<std::vector<TaskSummary>> list_tasks(db::Connection& conn, const store::TurnFilter& f,
                                                   int64_t limit);

struct TaskDetail {
  // Its tool and model totals are the task's tables.
  TaskSummary summary;
  // The session's non-empty turns by ordinal, then turn id, with statistics.
  std::vector<store::TurnRow> turns;
  bool operator==(const TaskDetail&) const = default;
};

// Nothing when the session does not exist or has no non-empty turn.
model::Result<std::optional<TaskDetail>> load_task_detail(db::Connection& conn,
                                                          int64_t session_rowid);

// The newest max(limit, 0) non-empty turns of the selection, newest first, in
// the order of the reference turn statements the tests hold it to. Reading
// stops at the limit, and only the kept turns get their statistics.
model::Result<std::vector<store::TurnRow>> list_turn_page(db::Connection& conn,
                                                          const store::TurnFilter& f,
                                                          int64_t limit);

}  // namespace kestrune::metrics
