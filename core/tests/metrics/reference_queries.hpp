/*
 * Answers the same three questions as the metrics calls, each time from rows read afresh. Turns
 * are handed one by one to a visitor, which folds them through OverviewFold or TaskAccumulator or
 * collects them into a page. The visitor's bool tells the walk whether to go on. TRY passes the
 * first error to the caller, so tests can compare failures as well as results.
 */
#pragma once
// The overview and the task list read by the straightforward statements:
// the selected sessions' rows and turns 300 ids to a statement, each turn's
// statistics 300 turns to a statement, and the latencies of the turns that
// have a split. The read model must give exactly what these give.

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_map>
#include <vector>

#include "metrics/overview.hpp"
#include "metrics/task_summary.hpp"
#include "model/turn_measures.hpp"
#include "store/session_rows.hpp"
#include "store/session_selection.hpp"
#include "store/sql_lists.hpp"
#include "store/turn_facts.hpp"
#include "support/reference_turns.hpp"

namespace kestrune::metrics::test {

// At 300 ids to a chunk, 650 turns take three statements of 300, 300 and 50 ids. An empty list
// runs none and gives no latencies.
inline model::Result<std::vector<int64_t>> reference_latencies(db::Connection& conn,
                                                               std::span<const int64_t> turn_ids) {
  std::vector<int64_t> latencies;
  for (size_t begin = 0; begin < turn_ids.size(); begin += store::kIdChunk) {
    auto chunk = turn_ids.subspan(begin, std::min(store::kIdChunk, turn_ids.size() - begin));
    // Full chunks produce the same text, so the cached statement is used again. There is no ORDER
    // BY, so callers cannot count on the order of the latencies.
    auto stmt = TRY(conn.prepare_cached(
        fmt::format("SELECT duration_ms FROM steps WHERE is_step_start = 1 AND turn_id IN {}",
                    store::sql_placeholders(chunk.size()))));
    TRY(store::Binder(stmt).values(chunk).finish());
    TRY(stmt.for_each_row([&](db::Statement& s) -> model::Result<void> {
      auto ms = TRY(s.get_i64(0));
      latencies.push_back(ms);
      return {};
    }));
  }
  return latencies;
}

inline model::Result<Overview> reference_overview(db::Connection& conn,
                                                  const store::TurnFilter& f) {
  auto ids = TRY(store::select_session_ids(conn, f));
  auto rows = TRY(store::load_session_rows(conn, ids, store::effective_kinds(f)));
  std::vector<const store::SessionRow*> sessions;
  // The pointers refer into rows, which must stay unchanged and alive until finish() has used
  // them.
  for (const auto& row : rows) sessions.push_back(&row);
  OverviewFold fold(f);
  TRY(reference::for_each_turn(conn, f, ids, reference::TurnStats::Load,
                               [&](store::TurnRow&& row) -> model::Result<bool> {
                                 fold.add_turn(store::TurnRowFacts(row).facts());
                                 return true;
                               }));
  // Only after the last turn has been added is the list of split turns complete, so the latencies
  // are read after the walk.
  auto latencies = TRY(reference_latencies(conn, fold.split_turns()));
  return std::move(fold).finish(sessions, std::move(latencies));
}

inline model::Result<std::vector<TaskSummary>> reference_tasks(db::Connection& conn,
                                                               const store::TurnFilter& f,
                                                               int64_t limit) {
  std::unordered_map<int64_t, TaskAccumulator> tasks;
  TRY(reference::for_each_turn(
      conn, f, reference::TurnStats::Load,
      [&](store::TurnRow&& row) -> model::Result<bool> {
        // Tested before the map is touched, since operator[] would create an entry: a session with
        // nothing but empty turns gives no task.
        if (!model::is_empty_turn(row.turn.started_ms, row.turn.ended_ms, row.turn.measures))
          tasks[row.session_rowid].add(row);
        return true;
      },
      reference::TurnReading::SessionBySession));
  std::vector<TaskSummary> rows;
  for (auto& [id, acc] : tasks) rows.push_back(std::move(acc).finish());
  // The map has no useful order. Row ids are unique, so the second key settles each tie and the
  // result is fixed.
  std::sort(rows.begin(), rows.end(), [](const TaskSummary& a, const TaskSummary& b) {
    if (a.last_active_ms != b.last_active_ms) return a.last_active_ms > b.last_active_ms;
    return a.session_rowid > b.session_rowid;
  });
  // Clamped before the cast, as a negative limit would become a huge size. The list only shrinks:
  // limit 3 with two tasks keeps two.
  rows.resize(std::min(rows.size(), static_cast<size_t>(std::max<int64_t>(limit, 0))));
  return rows;
}

// The turns page as the turn statements gave it, newest first.
inline model::Result<std::vector<store::TurnRow>> reference_turn_page(db::Connection& conn,
                                                                      const store::TurnFilter& f,
                                                                      int64_t limit) {
  std::vector<store::TurnRow> page;
  const auto wanted = static_cast<size_t>(std::max<int64_t>(limit, 0));
  TRY(reference::for_each_turn(
      conn, f, reference::TurnStats::Skip,
      [&](store::TurnRow&& row) -> model::Result<bool> {
        // Needed for limit 0, where the first row still arrives but must not be kept.
        if (page.size() >= wanted) return false;
        if (!model::is_empty_turn(row.turn.started_ms, row.turn.ended_ms, row.turn.measures))
          page.push_back(std::move(row));
        // Stops as soon as the page is full, so an unreadable row further down does not fail it.
        return page.size() < wanted;
      },
      reference::TurnReading::Newest));
  // Statistics are skipped during the walk and loaded for the chosen rows only, so bad statistics
  // outside the page do no harm.
  TRY(store::load_turn_stats(conn, page));
  return page;
}

}  // namespace kestrune::metrics::test
