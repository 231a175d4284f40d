/*
 * Checks how the task list, the detail of one task and the turn page sum and order stored turns.
 * Each test adds sessions and then their turns, as a turn is tied to its session by row id, and
 * patches further columns with raw SQL. The query under test then runs on the same connection. The
 * tests share the notion of an empty turn, one with no time, step or tool call, which the queries
 * neither return nor count.
 */
#include "metrics/tasks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/reader_cache.hpp"

namespace kestrune::metrics {
namespace {

using model::SessionKind;

class Tasks : public store::test::ReaderCache {
 protected:
  void SetUp() override {
    ReaderCache::SetUp();
    // Every session below names f1 as its source, so it is added here, once the base fixture is
    // set up.
    source("f1", 10);
  }
  // The end is written by an UPDATE after the insert, so a turn can be given any end, even one
  // before its start.
  int64_t turn_at(int64_t session, int64_t ordinal, int64_t start, int64_t end) {
    int64_t t = turn({.session_rowid = session, .ordinal = ordinal, .started_ms = start});
    sql(fmt::format("UPDATE turns SET ended_ms = {} WHERE id = {}", end, t));
    return t;
  }
  // A turn with no time, no step and no tool call, unless given some.
  int64_t empty_turn(int64_t session, int64_t ordinal, int64_t at, int64_t tool_calls = 0) {
    int64_t t = turn_at(session, ordinal, at, at);
    // Equal start and end alone do not make a turn empty: the counts have to be zero too, and one
    // tool call is enough to keep it.
    sql(fmt::format("UPDATE turns SET step_count = 0, tool_call_count = {} WHERE id = {}",
                    tool_calls, t));
    return t;
  }
  // A label names its turn by the session's text id, ordinal and start, not by row id, so callers
  // repeat the turn's values. The text lands inside a quoted SQL literal and must hold no single
  // quote.
  void label(std::string_view session_id, int64_t ordinal, int64_t started_ms,
             std::string_view text) {
    sql(fmt::format("INSERT INTO benchmarks VALUES ('workbuddy', '{}', {}, {}, '{}', 0)",
                    session_id, ordinal, started_ms, text));
  }
  // A failed query is reported here and becomes an empty list, so a test that expects an empty
  // list still fails on an error.
  std::vector<TaskSummary> tasks(const store::TurnFilter& f, int64_t limit) {
    auto rows = list_tasks(conn(), f, limit);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows.value_or(std::vector<TaskSummary>{});
  }
  static std::vector<int64_t> rowids(const std::vector<TaskSummary>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.session_rowid);
    return out;
  }
};

// Sessions a and b are both last active at 500, a by its end and b by the start of its second
// turn. The tie goes to b, the session added later; c follows with 60. The empty turn at 9000
// would put its session first if it counted.
TEST_F(Tasks, ListOrdersByLastActivityThenRowIdAndCutsAfterSumming) {
  int64_t a = session({.session_id = "A", .source = "f1"});
  int64_t b = session({.session_id = "B", .source = "f1"});
  int64_t c = session({.session_id = "C", .source = "f1"});
  int64_t only_empty = session({.session_id = "E", .source = "f1"});
  turn_at(a, 0, 100, 500);
  turn_at(b, 0, 200, 300);
  turn_at(b, 1, 500, 400);  // ends before it starts: active at its start
  turn_at(c, 0, 50, 60);
  empty_turn(only_empty, 0, 9000);
  EXPECT_EQ(rowids(tasks({}, 10)), (std::vector<int64_t>{b, a, c}));
  EXPECT_EQ(rowids(tasks({}, 1)), (std::vector<int64_t>{b}));
  EXPECT_TRUE(tasks({}, 0).empty());
  EXPECT_TRUE(tasks({}, -5).empty());
  // The spans of b are 300 - 200 = 100 and 400 - 500 = -100: a negative span is added as it is,
  // not raised to zero.
  EXPECT_EQ(tasks({}, 10)[0].active_ms, 100 - 100);
  EXPECT_TRUE(tasks({.agents = {model::Agent::QwenWork}}, 10).empty());
}

TEST_F(Tasks, AnEmptyTurnIsLeftOutButOneToolCallCounts) {
  int64_t s = session({.session_id = "S", .source = "f1"});
  empty_turn(s, 0, 100);
  empty_turn(s, 1, 200, /*tool_calls=*/1);
  auto rows = tasks({}, 10);
  ASSERT_EQ(rows.size(), 1u);
  // Just the turn at 200 is summed; without its tool call it would be as empty as the first.
  EXPECT_EQ(rows[0].turn_count, 1);
  EXPECT_EQ(rows[0].measures.tool_call_count, 1);
}

TEST_F(Tasks, SubAgentSessionsAreTasksOfTheirOwn) {
  int64_t main = session({.session_id = "M", .source = "f1"});
  int64_t sub = session({.session_id = "M-sub", .kind = "subagent", .parent = "M", .source = "f1"});
  turn_at(main, 0, 100, 200);
  turn_at(sub, 0, 150, 160);
  auto rows = tasks({.kinds = {SessionKind::Main, SessionKind::Subagent}}, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].session_rowid, main);
  EXPECT_EQ(rows[0].session_kind, SessionKind::Main);
  EXPECT_EQ(rows[1].session_rowid, sub);
  EXPECT_EQ(rows[1].session_kind, SessionKind::Subagent);
  // The turn of the subagent session is not added to its parent, which keeps a count of 1. The
  // parent comes first because it was active until 200, the other until 160.
  EXPECT_EQ(rows[0].turn_count, 1);
}

TEST_F(Tasks, TheListAndThePageChooseLabelsAndUnitsByTheirOwnOrder) {
  int64_t s = session({.session_id = "S", .source = "f1"});
  turn_at(s, 0, 100, 200);
  turn_at(s, 1, 500, 600);
  label("S", 0, 100, "first ordinal");
  label("S", 1, 500, "last ordinal");
  // The updates name no session and reach every turn of that ordinal, which is enough while the
  // test has one session.
  sql("UPDATE turns SET cost = 1, cost_unit = 'A' WHERE ordinal = 0");
  sql("UPDATE turns SET cost = 2, cost_unit = 'B' WHERE ordinal = 1");
  // The list sums newest start first: the unit of the newest turn, the label
  // of the earliest started one.
  auto rows = tasks({}, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].benchmark_label, "first ordinal");
  EXPECT_EQ(rows[0].cost_unit, "B");
  // Costs in different units are not added up: this is the 2 in unit B alone, not 1 + 2.
  EXPECT_EQ(rows[0].cost, 2.0);
  // The page sums by ordinal: the unit of ordinal 0, the label of the last.
  auto detail = load_task_detail(conn(), s);
  // The first check is for an error, the second for an optional without a task.
  ASSERT_TRUE(detail && *detail);
  EXPECT_EQ((*detail)->summary.benchmark_label, "last ordinal");
  EXPECT_EQ((*detail)->summary.cost_unit, "A");
  EXPECT_EQ((*detail)->summary.cost, 1.0);
}

TEST_F(Tasks, DetailTakesTheSessionsTurnsByOrdinalWithStatistics) {
  int64_t s = session({.session_id = "S", .source = "f1"});
  int64_t other = session({.session_id = "O", .source = "f1"});
  // Ordinals and starts run in opposite order, so turns sorted by start would give t2 before t0.
  int64_t t2 = turn_at(s, 2, 100, 150);
  int64_t t0 = turn_at(s, 0, 900, 950);
  empty_turn(s, 1, 400);
  turn_at(other, 0, 10, 20);
  sql(fmt::format("INSERT INTO tool_stats VALUES ({0}, 'read', 2, 1, 5), ({1}, 'read', 1, 0, 7)",
                  t0, t2));
  auto detail = load_task_detail(conn(), s);
  ASSERT_TRUE(detail && *detail) << (detail ? "" : detail.error().display());
  std::vector<int64_t> order;
  for (const auto& r : (*detail)->turns) order.push_back(r.id);
  EXPECT_EQ(order, (std::vector<int64_t>{t0, t2}));
  EXPECT_EQ((*detail)->summary.turn_count, 2);
  // The sums over both turns: 2 + 1 calls, 1 + 0 failures and 5 + 7 ms.
  EXPECT_EQ((*detail)->summary.tool_totals.at("read"), (model::ToolStat{"read", 3, 1, 12}));
  EXPECT_EQ((*detail)->turns[0].turn.tool_stats.at("read").calls, 2);
}

TEST_F(Tasks, DetailIsNothingForNoSessionOrOnlyEmptyTurns) {
  int64_t s = session({.session_id = "S", .source = "f1"});
  empty_turn(s, 0, 100);
  // The first id is a session with nothing but an empty turn, the others match no session. Both
  // cases give an empty optional, not an error.
  for (int64_t id : {s, s + 100, int64_t{0}, int64_t{-3}}) {
    auto detail = load_task_detail(conn(), id);
    ASSERT_TRUE(detail) << detail.error().display();
    EXPECT_EQ(*detail, std::nullopt) << id;
  }
}

TEST_F(Tasks, PageStopsAtTheLimitOfNonEmptyTurns) {
  int64_t s = session({.session_id = "S", .source = "f1"});
  // If this turn used up the limit, a limit of 1 would give an empty page instead of t1.
  empty_turn(s, 0, 900);  // the newest
  int64_t t1 = turn_at(s, 1, 800, 810);
  int64_t t2 = turn_at(s, 2, 700, 710);
  turn_at(s, 3, 600, 610);
  sql(fmt::format("INSERT INTO tool_stats VALUES ({}, 'read', 1, 0, 5)", t1));
  struct Case {
    int64_t limit;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {{1, {t1}}, {2, {t1, t2}}, {0, {}}, {-5, {}}};
  for (const auto& c : cases) {
    auto page = list_turn_page(conn(), {}, c.limit);
    ASSERT_TRUE(page) << page.error().display();
    std::vector<int64_t> ids;
    for (const auto& r : *page) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.limit;
    if (!page->empty()) {
      EXPECT_TRUE(page->front().turn.tool_stats.contains("read"));
    }
  }
  auto all = list_turn_page(conn(), {}, 100);
  EXPECT_EQ(all->size(), 3u);

  // Statistics are read for the kept turns only.
  std::vector<std::string> statements;
  conn().set_statement_trace([&](std::string_view sql) { statements.emplace_back(sql); });
  auto two = list_turn_page(conn(), {}, 2);
  // The callback writes into a local vector, so it is taken off right after the call, which also
  // keeps later statements out of the list.
  conn().set_statement_trace({});
  ASSERT_TRUE(two);
  std::vector<std::string> stats;
  for (const auto& s : statements)
    if (s.starts_with("SELECT turn_id, tool")) stats.push_back(s);
  // Three turns qualify, yet two ids are bound, and one statement serves both turns.
  EXPECT_EQ(stats,
            (std::vector<std::string>{"SELECT turn_id, tool, calls, failures, ms FROM tool_stats "
                                      "WHERE turn_id IN (?, ?)"}));
}

}  // namespace
}  // namespace kestrune::metrics
