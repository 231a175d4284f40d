/*
 * Tests load_turn_detail, which reads one turn together with its steps, its tool and model
 * statistics and two facts of its session. The fixture stores one source, one session and one turn
 * before each test; a test then adds steps or updates rows with SQL and loads the turn again.
 * Three outcomes are kept apart: an error, a successful read that finds no turn, and a detail.
 */
#include "store/turn_detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/reader_cache.hpp"

namespace kestrune::store {
namespace {

using model::Bucket;
using model::StepKind;

class TurnDetailRead : public test::ReaderCache {
 protected:
  void SetUp() override {
    ReaderCache::SetUp();
    source("f", 1);
    session_ = session({.session_id = "S", .source = "f"});
    turn_ = turn({.session_rowid = session_, .ordinal = 0, .started_ms = 100});
  }

  // A failed or empty read is reported as a test failure and then becomes a default TurnDetail, so
  // the caller's expectations still run without dereferencing nothing.
  TurnDetail load() {
    auto d = load_turn_detail(conn(), turn_);
    EXPECT_TRUE(d) << d.error().display();
    EXPECT_TRUE(d && *d);
    return d && *d ? **d : TurnDetail{};
  }

  // `rest` is SQL text for the eleven columns from at_ms to cost_unit, in the order of the column
  // list, so a text value brings its own quotes.
  void step(int64_t seq, std::string_view rest) {
    sql(fmt::format(
        "INSERT INTO steps (turn_id, seq, at_ms, kind, bucket, duration_ms, step_index, "
        "is_step_start, has_error, tool, input_tokens, cost, cost_unit) VALUES ({}, {}, {})",
        turn_, seq, rest));
  }

  int64_t session_ = 0;
  int64_t turn_ = 0;
};

TEST_F(TurnDetailRead, UnknownIdIsNothing) {
  auto d = load_turn_detail(conn(), turn_ + 1);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_FALSE(d->has_value());
}

TEST_F(TurnDetailRead, BareTurnHasEmptyListsAndNoSessionFacts) {
  TurnDetail d = load();
  EXPECT_EQ(d.row.id, turn_);
  EXPECT_TRUE(d.row.turn.steps.empty());
  EXPECT_TRUE(d.row.turn.tool_stats.empty());
  EXPECT_TRUE(d.row.turn.model_stats.empty());
  EXPECT_EQ(d.session_cost, std::nullopt);
  EXPECT_EQ(d.session_context_tokens, std::nullopt);
}

struct SessionFacts {
  const char* set;
  std::optional<SessionCost> cost;
  std::optional<double> context_tokens;
};

TEST_F(TurnDetailRead, SessionCostAndContextTokens) {
  // A cost without a unit keeps an empty unit, while a unit without a cost gives no cost at all. A
  // token total of 0 counts as absent, the same as a missing one.
  const SessionFacts cases[] = {
      {"cost = 0.5, cost_unit = NULL", SessionCost{0.5, ""}, std::nullopt},
      {"cost = 2, cost_unit = 'CNY'", SessionCost{2.0, "CNY"}, std::nullopt},
      {"cost = NULL, cost_unit = 'USD'", std::nullopt, std::nullopt},
      {R"(context_json = '{"total_tokens":1234.5}')", std::nullopt, 1234.5},
      {R"(context_json = '{"total_tokens":0}')", std::nullopt, std::nullopt},
      {R"(context_json = '{"tools_tokens":8}')", std::nullopt, std::nullopt},
      // A session context that does not read is ignored, not an error.
      {"context_json = 'not json'", std::nullopt, std::nullopt},
      {"context_json = '[1,2,3,4,5,6,7,8]'", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // All cases update the same session row, so what the case before stored has to go first.
    sql("UPDATE sessions SET cost = NULL, cost_unit = NULL, context_json = NULL");
    sql(fmt::format("UPDATE sessions SET {}", c.set));
    TurnDetail d = load();
    EXPECT_EQ(d.session_cost, c.cost);
    EXPECT_EQ(d.session_context_tokens, c.context_tokens);
  }
}

TEST_F(TurnDetailRead, StepsInSeqThenIdOrderWithUsageOnlyFromValues) {
  // Inserted first but with the larger seq, so it must come back last. The next two share seq 1
  // and keep the order of their ids, although the second of them has the earlier at_ms, 5 against
  // 10.
  step(2, "0, 'turn_end', 'other', 0, 3, 0, 0, NULL, NULL, NULL, NULL");
  step(1, "10, 'tool_result', 'tool', 40, 2, 2, 1, 'read', NULL, NULL, 'USD'");
  step(1, "5, 'model_output', 'model', 5, 1, 1, 0, NULL, 12, 1, 'USD'");
  sql(fmt::format("INSERT INTO tool_stats VALUES ({}, 'read', 1, 1, 40)", turn_));
  TurnDetail d = load();
  const auto& steps = d.row.turn.steps;
  ASSERT_EQ(steps.size(), 3u);
  // Equal seq: step row id decides.
  EXPECT_EQ(steps[0].kind, StepKind::ToolResult);
  EXPECT_EQ(steps[0].bucket, Bucket::Tool);
  EXPECT_EQ(steps[0].tool, "read");
  EXPECT_TRUE(steps[0].is_step_start);  // stored as 2
  EXPECT_TRUE(steps[0].has_error);
  EXPECT_EQ(steps[0].usage, std::nullopt);  // a unit alone is no usage
  EXPECT_EQ(steps[1].kind, StepKind::ModelOutput);
  ASSERT_TRUE(steps[1].usage);
  EXPECT_EQ(steps[1].usage->input_tokens, 12.0);
  EXPECT_EQ(steps[1].usage->cost, 1.0);
  EXPECT_EQ(steps[1].usage->cost_unit, "USD");
  EXPECT_EQ(steps[1].usage->output_tokens, std::nullopt);
  EXPECT_EQ(steps[2].seq, 2);
  EXPECT_FALSE(steps[2].is_step_start);
  EXPECT_EQ(d.row.turn.tool_stats.size(), 1u);
}

TEST_F(TurnDetailRead, UnknownStepTextFailsTheDetail) {
  for (const char* column : {"kind", "bucket"}) {
    SCOPED_TRACE(column);
    // Without this the row spoiled for `kind` would still be there in the `bucket` pass, and the
    // error could name the wrong column.
    sql("DELETE FROM steps");
    step(1, "0, 'user_prompt', 'interaction', 0, 0, 1, 0, NULL, NULL, NULL, NULL");
    sql(fmt::format("UPDATE steps SET {} = 'later'", column));
    auto d = load_turn_detail(conn(), turn_);
    ASSERT_FALSE(d);
    EXPECT_EQ(
        d.error().display(),
        fmt::format("database error: column {} holds a value this build does not know", column));
  }
}

}  // namespace
}  // namespace kestrune::store
