#include "metrics/tasks.hpp"

#include <algorithm>
#include <unordered_map>

#include "store/read_model.hpp"
#include "store/session_selection.hpp"
#include "store/turn_stream.hpp"

namespace kestrune::metrics {

using model::Result;

bool is_empty_turn(const model::Turn& t) {
  return t.ended_ms == t.started_ms && t.step_count == 0 && t.tool_call_count == 0;
}

Result<std::vector<TaskSummary>> list_tasks(db::Connection& conn, const store::TurnFilter& f,
                                            int64_t limit) {
  auto model = TRY(store::ReadModel::current(conn));
  auto ids = TRY(store::select_session_ids(conn, f));
  std::unordered_map<int64_t, TaskAccumulator> tasks;
  // A task's sums only need its own turns in order.
  TRY(model->for_each_turn(ids, f, [&](const store::TurnFacts& turn) {
    if (!store::is_empty_turn(turn)) tasks[turn.session->rowid].add(turn);
    return true;
  }));
  std::vector<TaskSummary> rows;
  rows.reserve(tasks.size());
  for (auto& [id, acc] : tasks) rows.push_back(std::move(acc).finish());
  std::sort(rows.begin(), rows.end(), [](const TaskSummary& a, const TaskSummary& b) {
    if (a.last_active_ms != b.last_active_ms) return a.last_active_ms > b.last_active_ms;
    return a.session_rowid > b.session_rowid;
  });
  rows.resize(std::min(rows.size(), static_cast<size_t>(std::max<int64_t>(limit, 0))));
  return rows;
}

Result<std::optional<TaskDetail>> load_task_detail(db::Connection& conn, int64_t session_rowid) {
  auto stmt = TRY(conn.prepare_cached(store::turns_of_session_sql()));
  TRY(stmt.bind_all(session_rowid));
  auto turns = TRY(store::load_turns(stmt));
  std::erase_if(turns, [](const store::TurnRow& r) { return is_empty_turn(r.turn); });
  if (turns.empty()) return std::nullopt;
  TRY(store::load_turn_stats(conn, turns));
  TaskDetail detail{aggregate_turns(turns), std::move(turns)};
  return detail;
}

Result<std::vector<store::TurnRow>> list_turn_page(db::Connection& conn, const store::TurnFilter& f,
                                                   int64_t limit) {
  // The page's turns are picked in the read model, newest first as the turn
  // statements give them, and only they are read whole.
  const auto wanted = static_cast<size_t>(std::max<int64_t>(limit, 0));
  auto model = TRY(store::ReadModel::current(conn));
  auto sessions = TRY(store::select_session_ids(conn, f));
  std::vector<int64_t> ids;
  TRY(model->for_each_turn(
      sessions, f,
      [&](const store::TurnFacts& turn) {
        if (ids.size() >= wanted) return false;
        if (!store::is_empty_turn(turn)) ids.push_back(turn.id);
        return ids.size() < wanted;
      },
      /*with_stats=*/false));
  auto page = TRY(store::load_turn_rows(conn, ids));
  TRY(store::load_turn_stats(conn, page));
  return page;
}

}  // namespace kestrune::metrics
