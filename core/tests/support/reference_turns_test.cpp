/*
 * Holds for_each_turn and list_turns to one plain SQL statement over all sessions, and checks how
 * the walk stops, passes errors on and binds its time window. SetUp fills a cache with enough
 * sessions that the selection is split into chunks of 300 ids. reference() gives the expected ids,
 * and stream() collects what the walk hands to its visitor, so most tests compare the two or
 * compare one way of reading with another.
 */
#include "support/reference_turns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "store/reader_cache.hpp"

namespace kestrune::store {
namespace {

using model::Result;
using model::SessionKind;
using reference::for_each_turn;
using reference::list_turns;
using reference::TurnReading;
using reference::TurnStats;

// 700 sessions, a fifth of them sub-agents, three turns each, whose starts
// interleave across the 300-id chunks and often tie.
class ReferenceTurns : public test::ReaderCache {
 protected:
  void SetUp() override {
    test::ReaderCache::SetUp();
    source("f1", 1);
    // Every fifth session is a sub-agent, which leaves 560 main ones. The 2100 turns share at most
    // 97 starts, from 0 to 960 in tens: ordinal 1 of session row 1 gets (37 + 11) % 97 * 10 = 480.
    // Even turn ids get a tool row and ids divisible by 3 a model row, so a test can tell from the
    // id what to expect.
    sql(R"(BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700)
INSERT INTO sessions (agent, source_path_hash, session_id, kind)
SELECT 'workbuddy', 'f1', 'S' || i, CASE WHEN i % 5 = 0 THEN 'subagent' ELSE 'main' END FROM n;
WITH RECURSIVE o(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM o WHERE k < 2)
INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms,
  interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, tool_fail_count,
  model_error_count, duration_source, split)
SELECT s.id, o.k, ((s.id * 37 + o.k * 11) % 97) * 10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
  'reported', 'inferred' FROM sessions s, o;
INSERT INTO tool_stats (turn_id, tool, calls, failures, ms)
SELECT id, 'read', id % 3, 0, id * 0.5 FROM turns WHERE id % 2 = 0;
INSERT INTO model_stats (turn_id, model, steps, ms, input_tokens, output_tokens, cost)
SELECT id, 'm', 1, id, 1, 2, 0.1 FROM turns WHERE id % 3 = 0;
COMMIT;)");
  }

  // The order every turn reader owes, from one statement over all sessions.
  std::vector<int64_t> reference(std::string_view kinds, std::string_view window) {
    std::vector<int64_t> ids;
    // The kinds and the window are pasted in as SQL text and SQLite does all the ordering, so this
    // shares neither the chunks nor the merging with the reader it checks.
    auto stmt = conn().prepare(fmt::format(
        "SELECT t.id FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE s.kind IN ({}){} "
        "ORDER BY t.started_ms DESC, t.id DESC",
        kinds, window));
    EXPECT_TRUE(stmt) << stmt.error().display();
    auto ok = stmt->for_each_row([&](db::Statement& s) { ids.push_back(s.get_i64(0).value()); });
    EXPECT_TRUE(ok);
    return ids;
  }

  std::vector<TurnRow> stream(const TurnFilter& f, TurnStats stats, size_t stop_after = SIZE_MAX,
                              TurnReading reading = TurnReading::All) {
    std::vector<TurnRow> rows;
    auto ok = for_each_turn(
        conn(), f, stats,
        [&](TurnRow&& row) -> Result<bool> {
          rows.push_back(std::move(row));
          // The row is kept before the count is compared, so a `stop_after` of 1 gives one row and
          // not none. Stopping this way is a success, and SIZE_MAX in effect never stops.
          return rows.size() < stop_after;
        },
        reading);
    EXPECT_TRUE(ok) << ok.error().display();
    return rows;
  }

  static std::vector<int64_t> ids(const std::vector<TurnRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
};

TEST_F(ReferenceTurns, GivesListTurnsRowsInTheirOrderWithAndWithoutAWindow) {
  struct Case {
    TurnFilter filter;
    std::string_view kinds;
    std::string_view window;
  };
  const Case cases[] = {
      {{}, "'main'", ""},
      {{.kinds = {SessionKind::Main, SessionKind::Subagent}}, "'main', 'subagent'", ""},
      {{.since_ms = 200, .until_ms = 700},
       "'main'",
       " AND t.started_ms >= 200 AND t.started_ms < 700"},
      {{.kinds = {SessionKind::Subagent}, .until_ms = 300},
       "'subagent'",
       " AND t.started_ms < 300"},
  };
  for (const auto& c : cases) {
    auto want = reference(c.kinds, c.window);
    // Keeps the comparisons below from passing on empty or nearly empty lists.
    ASSERT_GT(want.size(), 10u);
    auto with_stats = stream(c.filter, TurnStats::Load);
    EXPECT_EQ(ids(with_stats), want);
    auto listed = list_turns(conn(), c.filter);
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(*listed, with_stats);

    // Without statistics: the same rows, with empty tables, whichever plan.
    auto bare = stream(c.filter, TurnStats::Skip);
    // From here on with_stats holds rows without statistics, the form in which the readings that
    // skip them are compared.
    for (auto& row : with_stats) {
      row.turn.tool_stats.clear();
      row.turn.model_stats.clear();
    }
    EXPECT_EQ(bare, with_stats);
    EXPECT_EQ(stream(c.filter, TurnStats::Skip, SIZE_MAX, TurnReading::Newest), with_stats);

    // Session by session: each session's turns in the same order, and no
    // turn lost or repeated.
    auto by_session = [](const std::vector<TurnRow>& rows) {
      std::map<int64_t, std::vector<int64_t>> out;
      for (const auto& r : rows) out[r.session_rowid].push_back(r.id);
      return out;
    };
    // The chunks now follow each other, so the overall order may differ from the merged one. Equal
    // sizes and equal lists per session check what this reading still owes.
    auto chunked = stream(c.filter, TurnStats::Skip, SIZE_MAX, TurnReading::SessionBySession);
    EXPECT_EQ(chunked.size(), with_stats.size());
    EXPECT_EQ(by_session(chunked), by_session(with_stats));
  }
}

TEST_F(ReferenceTurns, StatisticsArriveWithTheirTurns) {
  auto rows = stream({}, TurnStats::Load);
  size_t with_tools = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.turn.tool_stats.contains("read"), r.id % 2 == 0) << r.id;
    EXPECT_EQ(r.turn.model_stats.contains("m"), r.id % 3 == 0) << r.id;
    if (r.id % 2 == 0) {
      EXPECT_EQ(r.turn.tool_stats.at("read").ms, r.id * 0.5);
      ++with_tools;
    }
  }
  // More than 300 such turns cannot fit in one batch, so the statistics were right beyond the
  // first load of 300.
  EXPECT_GT(with_tools, 300u);
}

TEST_F(ReferenceTurns, StopsWhenTheVisitorSaysSo) {
  auto all = ids(stream({}, TurnStats::Skip));
  // 299 stops one row short of a full batch and 301 on the first row of the second, so with Load
  // the visitor ends the walk while loaded rows are still waiting in the batch.
  for (size_t n : {size_t{1}, size_t{299}, size_t{301}}) {
    for (TurnStats stats : {TurnStats::Skip, TurnStats::Load}) {
      for (TurnReading reading : {TurnReading::All, TurnReading::Newest}) {  // the one order
        auto some = stream({}, stats, n, reading);
        ASSERT_EQ(some.size(), n);
        EXPECT_EQ(ids(some), std::vector<int64_t>(all.begin(), all.begin() + n));
      }
    }
  }
}

TEST_F(ReferenceTurns, AVisitorErrorEndsTheWalkWithIt) {
  size_t seen = 0;
  auto ok = for_each_turn(conn(), {}, TurnStats::Skip, [&](TurnRow&&) -> Result<bool> {
    // The fifth call fails, and a count that stays at 5 shows that the visitor is not called again
    // after its error.
    if (++seen == 5) return std::unexpected(model::CoreError::text("stop here"));
    return true;
  });
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().display(), "stop here");
  EXPECT_EQ(seen, 5u);
}

TEST_F(ReferenceTurns, TheWindowIsBoundInTheStatement) {
  std::vector<std::string> statements;
  conn().set_statement_trace([&](std::string_view s) { statements.emplace_back(s); });
  auto rows = stream({.since_ms = 100, .until_ms = 200}, TurnStats::Skip);
  // The trace writes into the local `statements`, so it is taken off before that vector goes out
  // of scope.
  conn().set_statement_trace({});
  size_t turn_statements = 0;
  for (const auto& s : statements) {
    // Other statements of the walk can be traced too; only those that read turns carry the window.
    if (s.find("FROM turns t") == std::string::npos) continue;
    ++turn_statements;
    // With ORDER BY directly behind them, both bounds must stand at the end of the WHERE clause,
    // where the binding order expects them: after the session ids and the kinds.
    EXPECT_NE(s.find("AND t.started_ms >= ? AND t.started_ms < ? ORDER BY"), std::string::npos)
        << s;
  }
  EXPECT_EQ(turn_statements, 2u);  // 560 main sessions: 300 + 260
  for (const auto& r : rows) {
    EXPECT_GE(r.turn.started_ms, 100);
    EXPECT_LT(r.turn.started_ms, 200);
  }
}

}  // namespace
}  // namespace kestrune::store
