/*
 * Checks how a flat timeline of events is grouped into turns and how the time between events is
 * shared out among model, tools, user interaction and the rest. Small maker functions build the
 * events, build_turns processes them, and describe renders the resulting batch as text that is
 * compared with the expected string. One table therefore covers totals, steps, per-tool and
 * per-model sums and warning counters at once. A separate test covers properties that the text
 * does not show.
 */
#include "adapters/turn_builder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model/enums.hpp"
#include "support/turn_text.hpp"

namespace kestrune::adapters {
namespace {

using test::describe;

using model::StepKind;
using model::Usage;

// Event makers, so that each case reads as the timeline it stands for.
TimelineEvent event(StepKind kind, int64_t at) {
  TimelineEvent e;
  e.kind = kind;
  e.at_ms = at;
  return e;
}
TimelineEvent prompt(int64_t at) {
  return event(StepKind::UserPrompt, at);
}

// Builder for a model output. The setters return a reference to the same object so that they can
// be chained on the temporary from out(), which lives until the end of the full expression.
struct Out {
  TimelineEvent e;
  // Assignment binds tighter than the comma, so the member is set first and *this is what gets
  // returned.
  Out& calls(std::vector<ToolCallRef> c) { return e.tool_calls = std::move(c), *this; }
  Out& model(std::string m) { return e.model = std::move(m), *this; }
  Out& usage(Usage u) { return e.usage = std::move(u), *this; }
  Out& error() { return e.is_error = true, *this; }
  // The implicit conversion lets a chain stand directly in a list of TimelineEvent. It copies the
  // event, so nothing refers to the temporary afterwards.
  operator TimelineEvent() const { return e; }
};
Out out(int64_t at) {
  return Out{event(StepKind::ModelOutput, at)};
}
// With waits set, the call is one that waits for the user. A gap counts as interaction only if all
// pending calls are of this kind.
ToolCallRef call(std::string id, std::string tool, bool waits = false) {
  return {std::move(id), std::move(tool), waits};
}
TimelineEvent result(int64_t at, std::vector<ToolResultRef> results) {
  TimelineEvent e = event(StepKind::ToolResult, at);
  e.tool_results = std::move(results);
  return e;
}
TimelineEvent end(int64_t at, std::optional<std::string> text = std::nullopt) {
  TimelineEvent e = event(StepKind::TurnEnd, at);
  e.end_text = std::move(text);
  return e;
}
// Without a total the event has no context at all, which is different from a context of zero; such
// a snapshot must not replace an earlier one.
TimelineEvent context(int64_t at, std::optional<double> total) {
  TimelineEvent e = event(StepKind::ContextSnapshot, at);
  if (total) {
    e.context.emplace();
    e.context->total_tokens = total;
  }
  return e;
}
// A member left as nullopt is unknown, not zero: it prints as "-" for a step and a turn but adds
// nothing to the per-model sums, which start at 0.
Usage tokens(std::optional<double> in, std::optional<double> out_tokens,
             std::optional<double> cost = std::nullopt, std::optional<std::string> unit = {}) {
  Usage u;
  u.input_tokens = in;
  u.output_tokens = out_tokens;
  u.cost = cost;
  u.cost_unit = std::move(unit);
  return u;
}

// Each gap is charged to what was going on when it ended. In the worked example 0 to 1000 is model
// time, 1000 to 4000 is tool time while call x is pending, 4000 to 4500 is model time again, and
// 4500 to the end marker at 5000 is other. So 1500 + 3000 + 500 gives the full 5000. Interaction
// is a part of tool time and must not be added on top.
struct Case {
  const char* name;
  // In the order the builder sees them. The times may run backwards, as some cases do on purpose;
  // a backward model output has a gap of 0 and is counted as out of order, while a backward end
  // marker is not counted.
  std::vector<TimelineEvent> events;
  // The turn's range ends at its last accepted output or result, not at the end marker, which is
  // why the worked example prints 0..4500 with marker=5000. Parts such as marker, end and context
  // are printed only when they are present, so their absence is tested as well.
  std::string expected;
};

// The extremes are used as real timestamps: 0 - kMin does not fit in int64_t, so that gap must
// come out as kMax, and adding another gap of kMax must leave the sum at kMax.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Pending calls share a gap equally. With Ask and Plan both open for 1000 ms each gets 500, and
// the next 600 ms go to Ask alone, making 1100. A model output that arrives while a call is
// pending also ends a tool gap. If it issues the same id again, the old call keeps the time it has
// so far: Old gets 10 ms and New the following 40.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty list", {}, "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"events before the first prompt make no turn",
       {out(1).calls({call("x", "A")}), result(2, {{"x", false}}), end(3), context(4, 9)},
       "orphan_results=1 orphan_models=1 out_of_order=0 duplicate_usage=0"},
      {"worked example",
       {prompt(0), out(1000).calls({call("x", "A")}), result(4000, {{"x", false}}), out(4500),
        end(5000)},
       "turn 0 0..4500 model=1500 tool=3000 interaction=0 other=500 steps=2 calls=1 fails=0 "
       "errors=0 usage_steps=0 marker=5000\n"
       "  0 model_output@1000 model 1000ms #1 start tool=A\n"
       "  1 tool_result@4000 tool 3000ms #1 tool=A completed\n"
       "  2 model_output@4500 model 500ms #2 start\n"
       "  tool A calls=1 fails=0 ms=3000\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"two pending calls, one waiting for the user, share the gap as tool time",
       {prompt(0), out(0).calls({call("a", "Ask", true), call("b", "Bash")}),
        result(1000, {{"a", false}, {"b", true}})},
       "turn 0 0..1000 model=0 tool=1000 interaction=0 other=0 steps=1 calls=2 fails=1 errors=0 "
       "usage_steps=0\n"
       "  0 model_output@0 model 0ms #1 start tool=Ask\n"
       "  1 tool_result@1000 tool 1000ms #1 tool=Ask failed\n"
       "  tool Ask calls=1 fails=0 ms=500\n"
       "  tool Bash calls=1 fails=1 ms=500\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"calls that all wait for the user count as interaction too",
       {prompt(0), out(0).calls({call("a", "Ask", true), call("b", "Plan", true)}),
        result(1000, {{"b", false}}), result(1600, {{"a", false}})},
       "turn 0 0..1600 model=0 tool=1600 interaction=1600 other=0 steps=1 calls=2 fails=0 "
       "errors=0 usage_steps=0\n"
       "  0 model_output@0 model 0ms #1 start tool=Ask\n"
       "  1 tool_result@1000 interaction 1000ms #1 tool=Plan completed\n"
       "  2 tool_result@1600 interaction 600ms #1 tool=Ask completed\n"
       "  tool Ask calls=1 fails=0 ms=1100\n"
       "  tool Plan calls=1 fails=0 ms=500\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"time running backwards is counted and taken as no time",
       {prompt(1000), out(2000), out(1800), end(1500)},
       "turn 0 1000..1800 model=1000 tool=0 interaction=0 other=0 steps=1 calls=0 fails=0 "
       "errors=0 usage_steps=0 marker=1500\n"
       "  0 model_output@2000 model 1000ms #1 start\n"
       "  1 model_output@1800 model 0ms #1\n"
       "orphan_results=0 orphan_models=0 out_of_order=1 duplicate_usage=0"},
      {"a second usage record in one step is dropped and counted",
       {prompt(0), out(10).model("m").usage(tokens(100, 5, 2, "credit")),
        out(20).model("m").usage(tokens(7, 7, 7)),
        out(30).model("m").usage(tokens(std::nullopt, std::nullopt, std::nullopt, "credit"))},
       "turn 0 0..30 model=30 tool=0 interaction=0 other=0 steps=1 calls=0 fails=0 errors=0 "
       "usage_steps=1 in=100 out=5 cached=- reason=- cost=2 credit\n"
       "  0 model_output@10 model 10ms #1 start model=m in=100 out=5 cached=- reason=- cost=2 "
       "credit\n"
       "  1 model_output@20 model 10ms #1 model=m\n"
       "  2 model_output@30 model 10ms #1 model=m\n"
       "  model m steps=1 ms=10 in=100 out=5 cost=2\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=1"},
      {"usage sums member by member across steps; the first unit stays",
       {prompt(0), out(10).model("a").usage(tokens(1, std::nullopt, 1, "credit")),
        out(20).calls({call("x", "T")}), result(25, {{"x", false}}),
        out(40).model("b").usage(tokens(2, 3, 0.5, "usd")), result(45, {{"x", false}}),
        out(50).model("a").usage(tokens(std::nullopt, std::nullopt, 1, "credit"))},
       "turn 0 0..50 model=45 tool=5 interaction=0 other=0 steps=2 calls=1 fails=0 errors=0 "
       "usage_steps=2 in=3 out=3 cached=- reason=- cost=1.5 credit\n"
       "  0 model_output@10 model 10ms #1 start model=a in=1 out=- cached=- reason=- cost=1 "
       "credit\n"
       "  1 model_output@20 model 10ms #1 tool=T\n"
       "  2 tool_result@25 tool 5ms #1 tool=T completed\n"
       "  3 model_output@40 model 15ms #2 start model=b in=2 out=3 cached=- reason=- cost=0.5 "
       "usd\n"
       "  4 model_output@50 model 10ms #2 model=a\n"
       "  tool T calls=1 fails=0 ms=5\n"
       "  model a steps=1 ms=10 in=1 out=0 cost=1\n"
       "  model b steps=1 ms=15 in=2 out=3 cost=0.5\n"
       "orphan_results=1 orphan_models=0 out_of_order=0 duplicate_usage=1"},
      {"a turn closed by the next prompt has no marker and no end reason",
       {prompt(0), out(100), end(150, "done"), out(160), prompt(200), out(300), end(400),
        prompt(500), end(700, "stop"), end(800, "late")},
       "turn 0 0..100 model=100 tool=0 interaction=0 other=50 steps=1 calls=0 fails=0 errors=0 "
       "usage_steps=0 marker=150 end=done\n"
       "  0 model_output@100 model 100ms #1 start\n"
       "turn 1 200..300 model=100 tool=0 interaction=0 other=100 steps=1 calls=0 fails=0 "
       "errors=0 usage_steps=0 marker=400\n"
       "  0 model_output@300 model 100ms #1 start\n"
       "turn 2 500..500 model=0 tool=0 interaction=0 other=200 steps=0 calls=0 fails=0 errors=0 "
       "usage_steps=0 marker=700 end=stop\n"
       "orphan_results=0 orphan_models=1 out_of_order=0 duplicate_usage=0"},
      {"next prompt closes without a marker",
       {prompt(0), out(100), prompt(300)},
       "turn 0 0..100 model=100 tool=0 interaction=0 other=0 steps=1 calls=0 fails=0 errors=0 "
       "usage_steps=0\n"
       "  0 model_output@100 model 100ms #1 start\n"
       "turn 1 300..300 model=0 tool=0 interaction=0 other=0 steps=0 calls=0 fails=0 errors=0 "
       "usage_steps=0\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"orphan tool results: nothing pending, no results, unknown first id, empty id",
       {prompt(0), result(5, {{"x", false}}), out(10).calls({call("", "NoId"), call("y", "B")}),
        result(20, {}), result(30, {{"z", false}, {"y", false}}), result(40, {{"", false}}),
        result(50, {{"y", true}, {"y", true}, {"q", true}})},
       "turn 0 0..50 model=10 tool=40 interaction=0 other=0 steps=1 calls=2 fails=1 errors=0 "
       "usage_steps=0\n"
       "  0 model_output@10 model 10ms #1 start tool=NoId\n"
       "  1 tool_result@50 tool 40ms #1 tool=B failed\n"
       "  tool B calls=1 fails=1 ms=40\n"
       "  tool NoId calls=1 fails=0 ms=0\n"
       "orphan_results=4 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"a call id issued again replaces the pending entry; a model error marks its step",
       {prompt(0), out(10).calls({call("x", "Old")}),
        out(20).calls({call("x", "New")}).model("m").error(), result(60, {{"x", false}}),
        out(70).model("m")},
       "turn 0 0..70 model=20 tool=50 interaction=0 other=0 steps=2 calls=2 fails=0 errors=1 "
       "usage_steps=0\n"
       "  0 model_output@10 model 10ms #1 start tool=Old\n"
       "  1 model_output@20 tool 10ms #1 tool=New model=m error\n"
       "  2 tool_result@60 tool 40ms #1 tool=New completed\n"
       "  3 model_output@70 model 10ms #2 start model=m\n"
       "  tool New calls=1 fails=0 ms=40\n"
       "  tool Old calls=1 fails=0 ms=10\n"
       "  model m steps=1 ms=10 in=0 out=0 cost=0\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"the last context snapshot of the turn wins; one without context is ignored",
       {context(0, 1), prompt(0), context(5, 100), out(10), context(20, 200), context(30, {}),
        end(40), context(50, 300)},
       "turn 0 0..10 model=10 tool=0 interaction=0 other=30 steps=1 calls=0 fails=0 errors=0 "
       "usage_steps=0 marker=40 context=200\n"
       "  0 model_output@10 model 10ms #1 start\n"
       "orphan_results=0 orphan_models=0 out_of_order=0 duplicate_usage=0"},
      {"saturated timestamps saturate the gaps and sums instead of overflowing",
       {prompt(kMin), out(0), out(kMax), end(kMax), prompt(kMax), end(kMin), prompt(kMin),
        out(kMax).calls({call("x", "T")}), result(kMax, {{"x", false}}), prompt(0), out(kMin)},
       fmt::format("turn 0 {0}..{1} model={1} tool=0 interaction=0 other=0 steps=1 calls=0 "
                   "fails=0 errors=0 usage_steps=0 marker={1}\n"
                   "  0 model_output@0 model {1}ms #1 start\n"
                   "  1 model_output@{1} model {1}ms #1\n"
                   "turn 1 {1}..{1} model=0 tool=0 interaction=0 other=0 steps=0 calls=0 "
                   "fails=0 errors=0 usage_steps=0 marker={0}\n"
                   "turn 2 {0}..{1} model={1} tool=0 interaction=0 other=0 steps=1 calls=1 "
                   "fails=0 errors=0 usage_steps=0\n"
                   "  0 model_output@{1} model {1}ms #1 start tool=T\n"
                   "  1 tool_result@{1} tool 0ms #1 tool=T completed\n"
                   "  tool T calls=1 fails=0 ms=0\n"
                   "turn 3 0..{0} model=0 tool=0 interaction=0 other=0 steps=1 calls=0 fails=0 "
                   "errors=0 usage_steps=0\n"
                   "  0 model_output@{0} model 0ms #1 start\n"
                   "orphan_results=0 orphan_models=0 out_of_order=1 duplicate_usage=0",
                   kMin, kMax)},
  };
  // A result event is judged by its first id: if that is empty or not pending, the whole event is
  // an orphan, even when a later id would match. Orphans do not move the clock, so in that case
  // tool B gets the full gap from 10 to 50, which is 40 ms. After an accepted first id, repeated
  // or unknown ids in the same event are ignored.
  return all;
}

// A step begins with the first model output of a turn or the first one after an accepted result.
// It keeps one usage record: a later one with numbers is dropped and counted, and one with only a
// unit is ignored without being counted. The per-model sums take time only from the output that
// starts a step, so model m shows 10 ms where the turn has 30.
TEST(TurnBuilder, Cases) {
  for (const Case& c : cases()) {
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which timeline
    // failed.
    EXPECT_EQ(describe(build_turns(c.events)), c.expected) << c.name;
  }
}

// No end event is given, so the first turn is closed by the second prompt and the second one by
// the end of the list. Both must still be marked as inferred, with no reported duration.
TEST(TurnBuilder, TurnsAreInferredAndCarryNoReportedTime) {
  TurnBatch b = build_turns({prompt(0), out(10), prompt(20)});
  ASSERT_EQ(b.turns.size(), 2u);
  for (const model::Turn& t : b.turns) {
    EXPECT_EQ(t.duration_source, model::DurationSource::Inferred);
    EXPECT_EQ(t.split, model::DurationSource::Inferred);
    EXPECT_EQ(t.reported_ms, std::nullopt);
  }
  // These two warnings concern the reading of records, which happens before events reach the
  // builder, so it must leave them untouched.
  EXPECT_TRUE(b.warnings.unknown_event_types.empty());
  EXPECT_EQ(b.warnings.skipped_lines, 0u);
}

}  // namespace
}  // namespace kestrune::adapters
