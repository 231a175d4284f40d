/*
 * Checks how aggregate_turns folds the turns of one session into a single TaskSummary. Small
 * builders make rows of the same session, and each test sets just the fields its rule needs. The
 * rules concern which row gives the identity, how times and counts add up, when a value is absent
 * rather than zero, and how a leading model or tool is chosen.
 */
#include "metrics/task_summary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/time_math.hpp"

namespace kestrune::metrics {
namespace {

using store::TurnRow;

// The end may lie before the start; several tests use that. Fields not set here keep their
// defaults.
TurnRow turn_at(int64_t started_ms, int64_t ended_ms) {
  TurnRow r;
  r.session_rowid = 7;
  r.session_id = "S";
  r.turn.started_ms = started_ms;
  r.turn.ended_ms = ended_ms;
  return r;
}

// Cost and unit are passed separately because a row can have either one without the other.
TurnRow costing(std::optional<double> cost, std::optional<std::string> unit) {
  TurnRow r = turn_at(0, 10);
  r.turn.usage.cost = cost;
  r.turn.usage.cost_unit = std::move(unit);
  return r;
}

TEST(AggregateTurns, IdentitySpanSumsAndLabels) {
  // The rows are out of order on purpose, and the first ends before it starts. Identity, title and
  // group come from the first row, but the start is the smallest one, 100, and the last activity
  // is 500, a start later than each of the ends.
  std::vector<TurnRow> rows{turn_at(500, 400), turn_at(100, 300), turn_at(200, 250)};
  rows[0].session_title = "first";
  rows[0].session_group = "g";
  rows[0].session_kind = model::SessionKind::Subagent;
  rows[1].session_title = "not used";
  rows[0].benchmark_label = "a";
  rows[1].benchmark_label = "";  // an empty label is a label
  for (auto& r : rows) {
    r.turn.measures.model_ms = 1;
    r.turn.measures.tool_call_count = 2;
  }
  TaskSummary s = aggregate_turns(rows);
  EXPECT_EQ(s.session_rowid, 7);
  EXPECT_EQ(s.session_id, "S");
  EXPECT_EQ(s.session_kind, model::SessionKind::Subagent);
  EXPECT_EQ(s.title, "first");
  EXPECT_EQ(s.group_name, "g");
  // The last row that has a label decides: "" replaces "a", and the third row, without a label,
  // changes nothing.
  EXPECT_EQ(s.benchmark_label, "");
  EXPECT_EQ(s.started_ms, 100);
  EXPECT_EQ(s.last_active_ms, 500);
  EXPECT_EQ(s.turn_count, 3);
  EXPECT_EQ(s.active_ms, -100 + 200 + 50);  // a turn ending before its start subtracts
  EXPECT_EQ(s.measures.model_ms, 3);
  EXPECT_EQ(s.measures.tool_call_count, 6);
  // No usage at all: absent, not zero; no statistics: no leader.
  EXPECT_EQ(s.tokens.input_tokens, std::nullopt);
  EXPECT_EQ(s.cost, std::nullopt);
  EXPECT_EQ(s.cost_unit, std::nullopt);
  EXPECT_EQ(s.dominant_model, std::nullopt);
  EXPECT_EQ(s.top_tool, std::nullopt);
  EXPECT_EQ(s.top_tool_ms, 0.0);
  EXPECT_EQ(s.context, std::nullopt);
}

// The first unit found becomes the task's unit, and costs with another unit or none are left out,
// even when they come earlier. Costs without a unit add up only if no row has one: 0.5 + 0.25 =
// 0.75. A unit without a cost still claims the task, so the 0.25 beside it is dropped and the cost
// stays absent.
TEST(AggregateTurns, CostCountsOnlyTheTaskUnit) {
  struct Case {
    const char* name;
    std::vector<TurnRow> rows;
    std::optional<double> cost;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"one unit", {costing(0.5, "X"), costing(0.25, "X")}, 0.75, "X"},
      {"unitless before the unit", {costing(0.25, std::nullopt), costing(0.5, "X")}, 0.5, "X"},
      {"unitless after the unit", {costing(0.5, "X"), costing(0.25, std::nullopt)}, 0.5, "X"},
      {"two units", {costing(0.5, "credit"), costing(0.25, "USD")}, 0.5, "credit"},
      {"no unit at all",
       {costing(0.5, std::nullopt), costing(0.25, std::nullopt)},
       0.75,
       std::nullopt},
      {"unit without cost",
       {costing(std::nullopt, "X"), costing(0.25, std::nullopt)},
       std::nullopt,
       "X"},
      {"no usage", {costing(std::nullopt, std::nullopt)}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TaskSummary s = aggregate_turns(c.rows);
    EXPECT_EQ(s.cost, c.cost) << c.name;
    EXPECT_EQ(s.cost_unit, c.unit) << c.name;
  }
}

// A sum starts with the first value present: nothing, 3 and 4.5 give 7.5. A reported 0 gives 0.0,
// which is not the same as absent.
TEST(AggregateTurns, TokensAppearWithTheFirstValue) {
  std::vector<TurnRow> rows{turn_at(0, 1), turn_at(0, 1), turn_at(0, 1)};
  rows[1].turn.usage.input_tokens = 3;
  rows[2].turn.usage.input_tokens = 4.5;
  rows[2].turn.usage.reasoning_tokens = 0;
  TaskSummary s = aggregate_turns(rows);
  EXPECT_EQ(s.tokens.input_tokens, 7.5);
  EXPECT_EQ(s.tokens.reasoning_tokens, 0.0);
  EXPECT_EQ(s.tokens.output_tokens, std::nullopt);
  EXPECT_EQ(s.tokens.cached_tokens, std::nullopt);
}

// A turn was last active at the later of its start and end, so the first two rows tie at 300 and
// the second one wins. The third stands last in the list but was active only until 50.
TEST(AggregateTurns, ContextOfTheTurnLastActiveAndTheLaterOnATie) {
  std::vector<TurnRow> rows{turn_at(100, 300), turn_at(300, 200), turn_at(0, 50)};
  rows[0].turn.context.emplace().total_tokens = 1;
  rows[1].turn.context.emplace().total_tokens = 2;
  rows[2].turn.context.emplace().total_tokens = 3;
  EXPECT_EQ(aggregate_turns(rows).context->total_tokens, 2.0);
}

// The name is left out here; the loop over the cases fills it in from the map key.
model::ModelStat model_stat(int64_t steps, double ms) {
  model::ModelStat m;
  m.steps = steps;
  m.ms = ms;
  return m;
}
model::ToolStat tool_stat(int64_t calls, double ms) {
  model::ToolStat t;
  t.calls = calls;
  t.ms = ms;
  return t;
}

// The largest ms wins, then the larger count, then the later name. NaN ranks above each number, so
// "b" wins with no steps against 1e300. A tiny negative ms is still below zero, so nine steps do
// not help it.
TEST(AggregateTurns, LeadersByMsThenCountThenLastName) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::map<std::string, model::ModelStat> models;
    std::map<std::string, model::ToolStat> tools;
    std::string model;
    std::string tool;
  };
  const Case cases[] = {
      {"full tie goes to the last name",
       {{"a", model_stat(1, 5)}, {"b", model_stat(1, 5)}},
       {{"a", tool_stat(1, 5)}, {"b", tool_stat(1, 5)}},
       "b",
       "b"},
      {"equal ms: more steps or calls",
       {{"a", model_stat(3, 100)}, {"b", model_stat(2, 100)}},
       {{"a", tool_stat(3, 100)}, {"b", tool_stat(2, 100)}},
       "a",
       "a"},
      {"NaN above every number",
       {{"a", model_stat(9, 1e300)}, {"b", model_stat(0, nan)}},
       {{"a", tool_stat(9, 1e300)}, {"b", tool_stat(0, nan)}},
       "b",
       "b"},
      // Totals start at +0, so a -0 adds up to +0 and ties with it.
      {"-0 ties with +0",
       {{"a", model_stat(9, -0.0)}, {"b", model_stat(1, 0.0)}},
       {{"a", tool_stat(9, -0.0)}, {"b", tool_stat(1, 0.0)}},
       "a",
       "a"},
      {"a negative ms below +0",
       {{"a", model_stat(1, 0.0)}, {"b", model_stat(9, -1e-300)}},
       {{"a", tool_stat(1, 0.0)}, {"b", tool_stat(9, -1e-300)}},
       "a",
       "a"},
  };
  for (const auto& c : cases) {
    TurnRow r = turn_at(0, 1);
    r.turn.model_stats = c.models;
    r.turn.tool_stats = c.tools;
    // The name is held twice, as map key and inside the entry, and the two must agree, as they do
    // in a real row.
    for (auto& [name, m] : r.turn.model_stats) m.model = name;
    for (auto& [name, t] : r.turn.tool_stats) t.tool = name;
    TaskSummary s = aggregate_turns(std::vector<TurnRow>{r});
    EXPECT_EQ(s.dominant_model, c.model) << c.name;
    EXPECT_EQ(s.top_tool, c.tool) << c.name;
  }
}

// Leaders are chosen from the totals, not turn by turn: grep leads the second turn with 90 against
// 70, but read has 30.5 + 70 = 100.5 overall. The fractions used are exact in binary, so plain
// equality holds.
TEST(AggregateTurns, TotalsAddAcrossTurnsAndTopToolMsIsTheTotal) {
  std::vector<TurnRow> rows{turn_at(0, 1), turn_at(0, 1)};
  rows[0].turn.tool_stats["read"] = {"read", 2, 1, 30.5};
  rows[1].turn.tool_stats["read"] = {"read", 1, 0, 70};
  rows[1].turn.tool_stats["grep"] = {"grep", 9, 0, 90};
  rows[0].turn.model_stats["m"] = {"m", 1, 10, 100, 5, 0.5};
  rows[1].turn.model_stats["m"] = {"m", 2, 20, 1, 1, 0.25};
  TaskSummary s = aggregate_turns(rows);
  EXPECT_EQ(s.tool_totals.at("read"), (model::ToolStat{"read", 3, 1, 100.5}));
  EXPECT_EQ(s.model_totals.at("m"), (model::ModelStat{"m", 3, 30, 101, 6, 0.75}));
  EXPECT_EQ(s.top_tool, "read");
  EXPECT_EQ(s.top_tool_ms, 100.5);
  EXPECT_EQ(s.dominant_model, "m");
}

// Sums stop at kMaxMs instead of overflowing: the first row already has that much model time, and
// adding 1 leaves it there. The spans are clamped in the same way, while start and last activity
// are a minimum and a maximum and need no clamping.
TEST(AggregateTurns, ExtremeTimesSaturate) {
  std::vector<TurnRow> rows{turn_at(model::kMinMs, model::kMaxMs), turn_at(0, model::kMaxMs)};
  rows[0].turn.measures.model_ms = model::kMaxMs;
  rows[1].turn.measures.model_ms = 1;
  TaskSummary s = aggregate_turns(rows);
  EXPECT_EQ(s.active_ms, model::kMaxMs);
  EXPECT_EQ(s.measures.model_ms, model::kMaxMs);
  EXPECT_EQ(s.started_ms, model::kMinMs);
  EXPECT_EQ(s.last_active_ms, model::kMaxMs);
}

TEST(AggregateTurnsDeathTest, AnEmptyListIsABrokenInvariant) {
  // There would be no first row to take the identity from, so callers must pass at least one turn.
  // gtest runs the call in a child process, which lets the test itself outlive the abort.
  EXPECT_DEATH(aggregate_turns(std::span<const TurnRow>{}), "");
}

}  // namespace
}  // namespace kestrune::metrics
