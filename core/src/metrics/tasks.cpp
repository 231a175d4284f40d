#include "metrics/tasks.hpp"

#include <algorithm>
#include <unordered_map>

#include "model/turn_measures.hpp"
#include "store/read_model.hpp"
#include "store/session_selection.hpp"
#include "store/turn_detail.hpp"

namespace kestrune::metrics {

using model::Result;

Result<std::vector<TaskSummary>> list_tasks(db::Connection& conn, const store::TurnFilter& f,
                                            int64_t limit) {
  auto model = TRY(store::ReadModel::current(conn));
  auto ids = TRY(model->session_ids(conn, f));
  // First the order alone: each task's last activity over its non-empty
  // turns. Only the tasks on the page are then summed, by a second walk over
  // their own turns in the same order, so a large history holds no summary
  // of every task.
  struct Place {
    int64_t last_active_ms = 0;
    int64_t session_rowid = 0;
  };
  std::unordered_map<int64_t, Place> places;
  TRY(model->for_each_turn(ids, f, [&](const store::TurnFacts& turn) {
    if (model::is_empty_turn(turn.started_ms, turn.ended_ms, turn.measures)) return true;
    const int64_t active_at = std::max(turn.started_ms, turn.ended_ms);
    auto [it, added] =
        places.try_emplace(turn.session->rowid, Place{active_at, turn.session->rowid});
    if (!added) it->second.last_active_ms = std::max(it->second.last_active_ms, active_at);
    return true;
  }));
  std::vector<Place> order;
  order.reserve(places.size());
  for (const auto& [id, place] : places) order.push_back(place);
  const auto newer = [](const Place& a, const Place& b) {
    if (a.last_active_ms != b.last_active_ms) return a.last_active_ms > b.last_active_ms;
    return a.session_rowid > b.session_rowid;
  };
  const size_t wanted = std::min(order.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted), order.end(),
                    newer);
  order.resize(wanted);

  std::vector<int64_t> page_ids;
  std::unordered_map<int64_t, TaskAccumulator> tasks;
  for (const Place& p : order) {
    page_ids.push_back(p.session_rowid);
    tasks.try_emplace(p.session_rowid);
  }
  TRY(model->for_each_turn(page_ids, f, [&](const store::TurnFacts& turn) {
    if (!model::is_empty_turn(turn.started_ms, turn.ended_ms, turn.measures))
      tasks.at(turn.session->rowid).add(turn);
    return true;
  }));
  // The model's turns come without their context snapshots: the page's
  // are read here.
  std::vector<int64_t> context_turns;
  for (const auto& [id, acc] : tasks)
    if (auto turn = acc.context_turn()) context_turns.push_back(*turn);
  auto contexts = TRY(store::load_turn_contexts(conn, context_turns));
  std::vector<TaskSummary> rows;
  rows.reserve(order.size());
  for (const Place& p : order) {
    TaskAccumulator& acc = tasks.at(p.session_rowid);
    const auto turn = acc.context_turn();
    rows.push_back(std::move(acc).finish());
    if (turn) {
      if (auto it = contexts.find(*turn); it != contexts.end()) rows.back().context = it->second;
    }
  }
  return rows;
}

Result<std::optional<TaskDetail>> load_task_detail(db::Connection& conn, int64_t session_rowid) {
  auto stmt = TRY(conn.prepare_cached(store::turns_of_session_sql()));
  TRY(stmt.bind_all(session_rowid));
  auto turns = TRY(store::load_turns(stmt));
  std::erase_if(turns, [](const store::TurnRow& r) {
    return model::is_empty_turn(r.turn.started_ms, r.turn.ended_ms, r.turn.measures);
  });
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
  auto sessions = TRY(model->session_ids(conn, f));
  std::vector<int64_t> ids;
  TRY(model->for_each_turn(
      sessions, f,
      [&](const store::TurnFacts& turn) {
        if (ids.size() >= wanted) return false;
        if (!model::is_empty_turn(turn.started_ms, turn.ended_ms, turn.measures))
          ids.push_back(turn.id);
        return ids.size() < wanted;
      },
      /*with_stats=*/false));
  auto page = TRY(store::load_turn_rows(conn, ids));
  TRY(store::load_turn_stats(conn, page));
  return page;
}

}  // namespace kestrune::metrics
