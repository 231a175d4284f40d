/*
 * Checks how benchmark labels are cleaned, stored, replaced and removed, for one turn or for a
 * whole task. The fixture fills a fresh cache with one session of two turns, each test calls
 * set_turn_label or set_task_label with a fixed clock, and labels() then dumps the benchmarks
 * table for comparison. A label is stored under agent, session id, ordinal and start time rather
 * than under a row id, and several tests rest on that.
 */
#include "store/benchmark_labels.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/reader_cache.hpp"
#include "support/dump_rows.hpp"

namespace kestrune::store {
namespace {

using Rows = std::vector<std::string>;

TEST(LabelRule, TrimsAndClips) {
  std::string seventy;
  // Each of these characters takes three bytes in UTF-8, so the expected 64 show that the limit
  // counts characters: 192 bytes are kept.
  for (int i = 0; i < 70; ++i) seventy += "测";
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "测";
  // 63 letters and " tail" make 68 characters, which puts the space exactly at the 64th place, the
  // last one kept.
  std::string blank_64th(63, 'a');
  blank_64th += " tail";
  // The label is a view into the strings above, which have to outlive the loop.
  struct Case {
    std::optional<std::string_view> label;
    std::optional<std::string> stored;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000 ", std::nullopt},
      {"\u3000 \tbench a\t \u3000", "bench a"},
      {seventy, sixty_four},
      // The cut is not trimmed again.
      {blank_64th, std::string(63, 'a') + " "},
      {"\xFF"
       "x",
       "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_label(c.label), c.stored) << c.label.value_or("(none)");
}

class Labels : public test::ReaderCache {
 protected:
  void SetUp() override {
    // The base opens the cache, so it must run before any row is added. Sessions then refer to the
    // sources by path hash, and turns to the session by row id.
    ReaderCache::SetUp();
    source("f", 1);
    source("g", 1);
    session_ = session({.session_id = "S", .source = "f"});
    turn0_ = turn({.session_rowid = session_, .ordinal = 0, .started_ms = 100});
    turn1_ = turn({.session_rowid = session_, .ordinal = 1, .started_ms = 200});
  }

  // Each row becomes one text with its columns joined by |, such as workbuddy|S|1|200|v1|10. The
  // ordering makes the result independent of the order of the writes.
  Rows labels() {
    return kestrune::test::dump_rows(
        conn(),
        "SELECT agent, session_id, ordinal, started_ms, label, updated_at_ms "
        "FROM benchmarks ORDER BY agent, session_id, ordinal, started_ms");
  }

  // A turn that shows no activity at all.
  int64_t idle_turn(int64_t session_rowid, int64_t ordinal, int64_t started_ms) {
    // The turn() helper of the base writes nonzero times and counts, so it cannot serve here. This
    // row ends when it starts and has 0 in every duration and count.
    sql(fmt::format(
        "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms, "
        "interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, "
        "tool_fail_count, model_error_count, duration_source, split) "
        "VALUES ({}, {}, {}, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'missing', 'missing')",
        session_rowid, ordinal, started_ms, started_ms));
    return conn().last_insert_rowid();
  }

  // A clock that stands still, so updated_at_ms can be compared exactly.
  Clock at(int64_t ms) {
    return [ms] { return ms; };
  }

  int64_t session_ = 0;
  int64_t turn0_ = 0;
  int64_t turn1_ = 0;
};

TEST_F(Labels, SetRelabelAndRemoveOneTurn) {
  auto r = set_turn_label(conn(), turn1_, " v1 ", at(10));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "v1");
  EXPECT_EQ(labels(), Rows{"workbuddy|S|1|200|v1|10"});

  // Writing again keeps one row and renews the clock, also for the same label.
  ASSERT_TRUE(set_turn_label(conn(), turn1_, "v2", at(20)));
  ASSERT_TRUE(set_turn_label(conn(), turn1_, "v2", at(30)));
  EXPECT_EQ(labels(), Rows{"workbuddy|S|1|200|v2|30"});

  // Other turns of the session keep theirs.
  ASSERT_TRUE(set_turn_label(conn(), turn0_, "zero", at(40)));
  // The first pass removes the label; the second, with a blank text, finds nothing left and must
  // still succeed.
  for (auto none : {std::optional<std::string_view>{}, std::optional<std::string_view>{" "}}) {
    auto removed = set_turn_label(conn(), turn1_, none, at(50));
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, std::nullopt);
  }
  EXPECT_EQ(labels(), Rows{"workbuddy|S|0|100|zero|40"});
}

TEST_F(Labels, UnknownIdsChangeNothing) {
  ASSERT_TRUE(set_turn_label(conn(), turn0_, "keep", at(1)));
  // An unknown id is an error for a removal too, not a silent success.
  for (auto label : {std::optional<std::string_view>{"x"}, std::optional<std::string_view>{}}) {
    auto turn = set_turn_label(conn(), -7, label, at(2));
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error().display(), "没有编号为 -7 的轮次");
    auto task = set_task_label(conn(), 999, label, at(2));
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().display(), "没有编号为 999 的任务");
  }
  EXPECT_EQ(labels(), Rows{"workbuddy|S|0|100|keep|1"});
}

TEST_F(Labels, TaskLabelGoesToTheFirstActiveTurn) {
  int64_t quiet = session({.session_id = "Q", .source = "f"});
  idle_turn(quiet, 0, 10);
  idle_turn(quiet, 1, 20);
  // This is the first turn of the session with any activity, so the label skips ordinals 0 and 1
  // and lands on 2.
  turn({.session_rowid = quiet, .ordinal = 2, .started_ms = 30});
  int64_t idle = session({.session_id = "I", .source = "f"});
  // With no active turn the lowest ordinal takes the label. Ordinal 0 is added second and starts
  // later, so neither insertion order nor start time could give the expected row.
  idle_turn(idle, 1, 50);
  idle_turn(idle, 0, 60);
  ASSERT_TRUE(set_task_label(conn(), quiet, "q", at(1)));
  ASSERT_TRUE(set_task_label(conn(), idle, "i", at(1)));
  EXPECT_EQ(labels(), (Rows{"workbuddy|I|0|60|i|1", "workbuddy|Q|2|30|q|1"}));
}

TEST_F(Labels, TaskLabelReplacesEveryLabelOfTheSessionId) {
  // Two snapshots of one conversation: two rows with one session id.
  int64_t twin = session({.session_id = "S", .source = "g"});
  int64_t twin_turn = turn({.session_rowid = twin, .ordinal = 0, .started_ms = 900});
  int64_t other = session({.session_id = "T", .source = "f"});
  int64_t other_turn = turn({.session_rowid = other, .ordinal = 0, .started_ms = 5});
  ASSERT_TRUE(set_turn_label(conn(), turn1_, "a", at(1)));
  ASSERT_TRUE(set_turn_label(conn(), twin_turn, "b", at(1)));
  ASSERT_TRUE(set_turn_label(conn(), other_turn, "c", at(1)));

  auto r = set_task_label(conn(), twin, "new", at(2));
  ASSERT_TRUE(r) << r.error().display();
  // Both old labels of S, one on each session row, give way to a single one on the turn of the row
  // that was named. T has another session id and keeps its label.
  EXPECT_EQ(labels(), (Rows{"workbuddy|S|0|900|new|2", "workbuddy|T|0|5|c|1"}));

  // The label now sits on the twin's turn, yet removing it through the other row works because
  // both share the session id.
  auto none = set_task_label(conn(), session_, std::nullopt, at(3));
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(labels(), Rows{"workbuddy|T|0|5|c|1"});
}

TEST_F(Labels, ARefusedTaskLabelKeepsTheLabels) {
  ASSERT_TRUE(set_turn_label(conn(), turn0_, "kept", at(1)));
  // A second row of the session id with no turn at all.
  int64_t empty = session({.session_id = "S", .source = "g"});
  auto r = set_task_label(conn(), empty, "x", at(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), fmt::format("任务 {} 没有可标记的对话轮次", empty));
  EXPECT_EQ(labels(), Rows{"workbuddy|S|0|100|kept|1"});

  // The trigger lets deletes pass and fails the insert. ABORT undoes just the failing statement,
  // so the old label survives only if the whole change is rolled back.
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON benchmarks "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto failed = set_task_label(conn(), session_, "y", at(3));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "database error: refused by test");
  EXPECT_EQ(labels(), Rows{"workbuddy|S|0|100|kept|1"});
  // A transaction left open by the failed call would show here and would swallow later writes.
  EXPECT_TRUE(conn().in_autocommit());
}

TEST_F(Labels, ALabelOutlivesTheRowIdsOfItsTurn) {
  ASSERT_TRUE(set_turn_label(conn(), turn1_, "stays", at(1)));
  int64_t other = session({.session_id = "O", .source = "g"});
  // This turn takes id 3 and belongs to source g, so it survives the delete below. It keeps SQLite
  // from handing ids 1 and 2 out again, which would make the new turns look like the old ones.
  turn({.session_rowid = other, .ordinal = 0, .started_ms = 1});
  // What a forced rescan does: the source's rows go and come back under new ids.
  sql("DELETE FROM sources WHERE path_hash = 'f'");
  source("f", 2);
  int64_t again = session({.session_id = "S", .source = "f"});
  turn({.session_rowid = again, .ordinal = 0, .started_ms = 100});
  int64_t back = turn({.session_rowid = again, .ordinal = 1, .started_ms = 200});
  ASSERT_NE(back, turn1_);
  // Joins on the four key columns instead of an id: the turn that came back with ordinal 1 and
  // start 200 finds its label again, the others show NULL.
  EXPECT_EQ(kestrune::test::dump_rows(
                conn(),
                "SELECT t.id, b.label FROM turns t JOIN sessions s ON s.id = t.session_rowid "
                "LEFT JOIN benchmarks b ON b.agent = s.agent AND b.session_id = s.session_id "
                "AND b.ordinal = t.ordinal AND b.started_ms = t.started_ms ORDER BY t.id"),
            (Rows{"3|NULL", fmt::format("{}|NULL", back - 1), fmt::format("{}|stays", back)}));
}

}  // namespace
}  // namespace kestrune::store
