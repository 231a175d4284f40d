/*
 * Checks, without a database or files, the functions that turn database rows into turns and
 * combine them with a transcript's. turn_timing chooses start and length, and its result goes with
 * status, model and tool counts into database_turn. transcript_covers decides whether a task is
 * already told by the transcript and otherwise removes the transcript turns it replaces, changing
 * the caller's vector. merge_session_turns then puts both kinds in one order.
 */
#include "adapters/qwenwork/database_turns.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrune::adapters::qwenwork {
namespace {

using model::DurationSource;
// Times too large for 64-bit milliseconds stop at this value: 1e300 s for both ends gives a start
// of kMax and a length of 0.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TurnTiming, Table) {
  // The inputs mix units: the first three are seconds, the context time and the duration are
  // milliseconds, as are all expected values. The end is the update time, so 160 s less a reported
  // 52000 ms gives a start of 108000.
  struct Case {
    const char* name;
    std::optional<double> prev_s, created_s, updated_s;
    // A reported length that fits neither span needs a context time more than 10000 ms from the
    // end. At 170000 against an end of 160000 it is not used; at 170001 the start is 170001 - 5000
    // = 165001.
    std::optional<int64_t> context_ms, duration_ms;
    DurationSource source;
    // The estimated start is kept apart from the start: it is the prompt's time unless that is
    // absent or after the end, then the creation, then the update.
    int64_t start, duration, estimated;
    // True for a duration of 0 or more, also when the timing did not use it; a negative one counts
    // as absent.
    bool has_reported;
  };
  using enum DurationSource;
  // clang-format off
  const Case cases[] = {
      // name                                   prev created  updated  context  duration source     start   length  estimated start, reported
      {"reported from the creation",              {},  100,     160,     {},      60000,  Reported,  100000, 60000,  100000, true},
      {"reported from the user's prompt",         40,  100,     160,     {},      120000, Reported,  40000,  120000, 40000,  true},
      {"within the 10 s tolerance",               {},  100,     160,     {},      52000,  Reported,  108000, 52000,  100000, true},
      {"tolerance grows with the duration",       {},  100,     1100,    {},      960000, Reported,  140000, 960000, 100000, true},
      {"inconsistent, no context time: inferred", 90,  100,     160,     {},      5000,   Inferred,  90000,  70000,  90000,  true},
      {"inconsistent, context apart: estimated",  90,  100,     160,     200000,  5000,   Estimated, 195000, 5000,   90000,  true},
      {"context time too close to the end",       90,  100,     160,     170000,  5000,   Inferred,  90000,  70000,  90000,  true},
      {"context time 10001 ms from the end",      90,  100,     160,     170001,  5000,   Estimated, 165001, 5000,   90000,  true},
      {"estimated start never below 0",           90,  100,     160,     3000,    5000,   Estimated, 0,      5000,   90000,  true},
      {"a user prompt after the end is ignored",  200, 100,     160,     {},      5000,   Inferred,  100000, 60000,  100000, true},
      {"negative duration: inferred",             {},  100,     160,     {},      -5,     Inferred,  100000, 60000,  100000, false},
      {"no duration",                             {},  100,     160,     {},      {},     Inferred,  100000, 60000,  100000, false},
      {"only created",                            {},  100,     {},      {},      {},     Inferred,  100000, 0,      100000, false},
      {"only updated",                            {},  {},      160,     {},      {},     Inferred,  160000, 0,      160000, false},
      {"no times",                                {},  {},      {},      {},      0,      Reported,  0,      0,      0,      true},
      {"fractional seconds",                      {},  100.0005, 160.25, {},      {},     Inferred,  100000, 60250,  100000, false},
      {"saturated times",                         {},  1e300,   1e300,   {},      {},     Inferred,  kMax,   0,      kMax,   false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // In the row with fractions, 100.0005 s is 100000.5 ms and becomes 100000; 160.25 s is 160250,
    // which leaves a length of 60250.
    auto t = turn_timing(c.prev_s, c.created_s, c.updated_s, c.context_ms, c.duration_ms);
    EXPECT_EQ(t.duration_source, c.source) << c.name;
    EXPECT_EQ(t.start_ms, c.start) << c.name;
    EXPECT_EQ(t.duration_ms, c.duration) << c.name;
    EXPECT_EQ(t.estimated_start_ms, c.estimated) << c.name;
    EXPECT_EQ(t.has_reported, c.has_reported) << c.name;
  }
}

TEST(ToolCounts, ThinkingCountsOnlyAlone) {
  ToolCounts counts;
  add_tool_count(counts, "Thinking", 3, false);
  EXPECT_EQ(comparison_count(counts), 3);
  add_tool_count(counts, "Read", 2, false);
  // A second entry for the same tool is added to the first: 2 + 1 calls, one of them failed.
  add_tool_count(counts, "Read", 1, true);
  // Thinking drops out once another tool is present; with it the count would be 6.
  EXPECT_EQ(comparison_count(counts), 3);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].tool, "Thinking");  // first-seen order
  EXPECT_EQ(counts[1].calls, 3);
  EXPECT_EQ(counts[1].failures, 1);
  EXPECT_EQ(comparison_count({}), 0);
}

// Sets only the start and the number of tool calls, the two values that covering and merging are
// checked by here.
model::Turn turn_at(int64_t start, int64_t tool_calls) {
  model::Turn t;
  t.started_ms = start;
  t.measures.tool_call_count = tool_calls;
  return t;
}

TEST(TranscriptCovers, WindowAndToolCalls) {
  // At least as many calls within 2000 ms of the reference start: covered.
  std::vector<model::Turn> turns{turn_at(10000, 2), turn_at(11500, 3)};
  EXPECT_TRUE(transcript_covers(turns, 10000 + 1500, 10000 + 1500, 3));
  EXPECT_EQ(turns.size(), 2u);
  EXPECT_TRUE(transcript_covers(turns, 13500, 13500, 3));  // exactly 2000 ms away

  // Fewer calls: the turns near the estimated start give way.
  EXPECT_FALSE(transcript_covers(turns, 11500, 11500, 4));
  // Both turns lie within 2000 ms of 11500, at distances of 1500 and 0, so both are removed.
  EXPECT_TRUE(turns.empty());

  // The reference start decides covering; the estimated start decides removal.
  turns = {turn_at(1000, 0), turn_at(50000, 0), turn_at(99000, 0)};
  // The turn at 1000 is near the reference start but has 0 calls against 1, so it does not cover.
  // The estimated start is 2001 ms from the turn at 50000, one too many to remove it.
  EXPECT_FALSE(transcript_covers(turns, 1000, 50000 + 2001, 1));
  ASSERT_EQ(turns.size(), 3u);
  // Now the distance is 1000 ms and the middle turn goes; the turn at the reference start stays.
  EXPECT_FALSE(transcript_covers(turns, 1000, 51000, 1));
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].started_ms, 1000);
  EXPECT_EQ(turns[1].started_ms, 99000);
}

TEST(DatabaseTurn, Fields) {
  DatabaseTurnInput in;
  in.timing = turn_timing({}, 100, 160, {}, 60000);
  in.duration_ms = 60000;
  in.status = "completed";
  in.model = "qwen-max";
  in.step_count = 4;
  add_tool_count(in.tools, "Bash", 2, false);
  add_tool_count(in.tools, "Bash", 1, true);
  add_tool_count(in.tools, "Edit", 1, false);
  auto t = database_turn(in);
  EXPECT_EQ(t.started_ms, 100000);
  EXPECT_EQ(t.ended_ms, 160000);
  // Without a result subtype the status is the end reason; further down the subtype takes
  // precedence over it.
  EXPECT_EQ(t.end_reason, "completed");
  EXPECT_EQ(t.reported_ms, 60000);
  EXPECT_EQ(t.duration_source, DurationSource::Reported);
  EXPECT_EQ(t.split, DurationSource::Missing);
  // Calls are summed over the tools, 2 + 1 of Bash and 1 of Edit. That the step count is 4 as well
  // is a coincidence of the input.
  EXPECT_EQ(t.measures.tool_call_count, 4);
  EXPECT_EQ(t.measures.tool_fail_count, 1);
  EXPECT_EQ(t.measures.step_count, 4);
  EXPECT_EQ(t.tool_stats.at("Bash"), (model::ToolStat{"Bash", 3, 1, 0}));
  EXPECT_EQ(t.model_stats.at("qwen-max").steps, 4);
  EXPECT_FALSE(t.marker_ms);

  in.result_subtype = "success";
  // The timing still says that a duration was reported, so the empty reported_ms below follows
  // from the negative number itself.
  in.duration_ms = -1;
  in.model.reset();
  t = database_turn(in);
  EXPECT_EQ(t.end_reason, "success");
  EXPECT_FALSE(t.reported_ms);
  EXPECT_TRUE(t.model_stats.empty());
}

TEST(MergeSessionTurns, StableByStartThenRenumbered) {
  std::vector<model::Turn> transcript{turn_at(5000, 1), turn_at(1000, 2)};
  std::vector<model::Turn> database{turn_at(1000, 9), turn_at(3000, 8)};
  auto turns = merge_session_turns(transcript, database);
  ASSERT_EQ(turns.size(), 4u);
  // The call counts serve as labels. At the shared start of 1000 the transcript's turn (2) stays
  // ahead of the database's (9), then come 3000 (8) and 5000 (1), although the transcript was
  // passed in unsorted.
  const int64_t calls[] = {2, 9, 8, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(turns[i].ordinal, int64_t(i));
    EXPECT_EQ(turns[i].measures.tool_call_count, calls[i]);
  }
}

}  // namespace
}  // namespace kestrune::adapters::qwenwork
