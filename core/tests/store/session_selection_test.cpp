#include "store/session_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/reader_cache.hpp"
#include "store/turn_rows.hpp"
#include "support/reference_turns.hpp"

namespace kestrune::store {
namespace {

using model::Agent;
using model::SessionKind;
using reference::list_turns;

// Main sessions by recency: C and B tie on their newest file (300) and C's
// smallest row id is the larger; B is split over two files; then Q (qwenwork),
// A, D (doubaowork). Sub-agents: A-1 of A; B-q, a qwenwork child of
// workbuddy's B; and a row that shares B's own session id and names B as its
// parent, so that it is reached both as a row of B and as B's child.
class Selection : public test::ReaderCache {
 protected:
  void SetUp() override {
    ReaderCache::SetUp();
    source("fa", 100);
    source("fb1", 50);
    source("fb2", 300);
    source("fc", 300);
    source("fq", 200, "qwenwork");
    source("fd", 5, "doubaowork");
    source("fs", 10);
    source("fsq", 10, "qwenwork");
    a_ = session({.session_id = "A", .source = "fa"});
    b1_ = session({.session_id = "B", .source = "fb1"});
    c_ = session({.session_id = "C", .source = "fc"});
    b2_ = session({.session_id = "B", .source = "fb2"});
    q_ = session({.agent = "qwenwork", .session_id = "Q", .source = "fq"});
    a1_ = session({.session_id = "A-1", .kind = "subagent", .parent = "A", .source = "fs"});
    bq_ = session({.agent = "qwenwork",
                   .session_id = "B-q",
                   .kind = "subagent",
                   .parent = "B",
                   .source = "fsq"});
    bself_ = session({.session_id = "B", .kind = "subagent", .parent = "B", .source = "fs"});
    d_ = session({.agent = "doubaowork", .session_id = "D", .source = "fd"});
  }

  std::vector<int64_t> select(const TurnFilter& f) {
    auto ids = select_session_ids(conn(), f);
    EXPECT_TRUE(ids) << ids.error().display();
    std::vector<int64_t> out = ids.value_or(std::vector<int64_t>{});
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<int64_t> sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  int64_t a_, b1_, c_, b2_, q_, a1_, bq_, bself_, d_;
};

TEST_F(Selection, WithoutRecentByAgentAndKind) {
  EXPECT_EQ(select({}), sorted({a_, b1_, c_, b2_, q_, d_}));
  EXPECT_EQ(select({.kinds = {SessionKind::Subagent}}), sorted({a1_, bq_, bself_}));
  EXPECT_EQ(select({.agents = {Agent::QwenWork, Agent::QwenWork},
                    .kinds = {SessionKind::Main, SessionKind::Subagent}}),
            sorted({q_, bq_}));
  // The window concerns turns, never sessions.
  EXPECT_EQ(select({.since_ms = 1'000'000, .until_ms = 0}), select({}));
}

TEST_F(Selection, RecentRanksLogicalSessionsByTheirNewestFile) {
  // The tie at 300 goes to C, whose smallest row id is the larger.
  EXPECT_EQ(select({.recent = 1}), sorted({c_}));
  // Both of B's rows, and every other row under B's session id whatever its
  // kind: the readers' kind condition drops the sub-agent row later.
  EXPECT_EQ(select({.recent = 2}), sorted({c_, b1_, b2_, bself_}));
  EXPECT_EQ(select({.recent = 0}), std::vector<int64_t>{});
  EXPECT_EQ(select({.recent = -1}), sorted({a_, b1_, c_, b2_, bself_, q_, d_}));
  EXPECT_EQ(select({.agents = {Agent::QwenWork}, .recent = 5}), sorted({q_}));
}

TEST_F(Selection, RecentWithSubagentsGivesEachRowOnce) {
  auto both = select_session_ids(
      conn(), {.recent = 2, .kinds = {SessionKind::Main, SessionKind::Subagent}});
  ASSERT_TRUE(both) << both.error().display();
  // Rows of the main sessions first, then the sub-agents; the sub-agent row
  // that carries B's own session id is not listed a second time.
  ASSERT_EQ(both->size(), 5u);
  EXPECT_EQ(sorted({both->begin(), both->begin() + 4}), sorted({c_, b1_, b2_, bself_}));
  EXPECT_EQ(both->back(), bq_);

  // Only the children of the recent sessions, matched by the parent's
  // session id across agents, and never the main sessions themselves.
  EXPECT_EQ(select({.recent = 2, .kinds = {SessionKind::Subagent}}), sorted({bq_, bself_}));
  EXPECT_EQ(select({.agents = {Agent::WorkBuddy}, .recent = 2, .kinds = {SessionKind::Subagent}}),
            sorted({bself_}));
  EXPECT_EQ(select({.recent = 0, .kinds = {SessionKind::Subagent}}), std::vector<int64_t>{});
}

TEST_F(Selection, TurnsOfTheRecentRowsKeepTheKindCondition) {
  int64_t sub_turn = turn({.session_rowid = bself_, .started_ms = 1000});
  int64_t main_turn = turn({.session_rowid = c_, .started_ms = 2000});
  auto rows =
      list_turns(conn(), {.recent = 2, .kinds = {SessionKind::Main, SessionKind::Subagent}});
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).id, main_turn);
  EXPECT_EQ(rows->at(1).id, sub_turn);

  // Selected as a row of B, the sub-agent row still gives no turn to a
  // main-only list.
  auto main_only = list_turns(conn(), {.recent = 2});
  ASSERT_TRUE(main_only) << main_only.error().display();
  ASSERT_EQ(main_only->size(), 1u);
  EXPECT_EQ(main_only->front().id, main_turn);
}

}  // namespace
}  // namespace kestrune::store
