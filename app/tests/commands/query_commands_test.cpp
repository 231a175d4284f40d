// The query commands end to end: decoded as the page sends them, run under
// the cache lock, and written byte for byte.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <regex>

#include "cache_fixture.hpp"

namespace kestrune::commands {
namespace {

using test::error;

// One session of two turns and a sub-agent session, every column set where
// the forms differ between present and absent.
class QueryCommands : public test::CacheTest {
 protected:
  // Session 1 holds turn 10 with nearly everything set, turn 11 with an estimated duration and no
  // split, and turn 12, which has neither length nor steps. Session 2 is the sub-agent with turn
  // 20. Turn 10 lasts 4000 - 1000 = 3000 ms, which is 1000 model, 1500 tool, 400 interaction and
  // 100 other. The step cost `9e999` overflows to infinity in SQLite. The golden texts below
  // depend on these numbers, so a change here has to be carried into them.
  void SetUp() override {
    sql(R"(
INSERT INTO sources (agent, path_hash, session_id, kind, byte_size, mtime_ms, event_count,
  first_event_ms, last_event_ms, warnings_json, parsed_at_ms)
VALUES ('workbuddy', 'f1', 'S1', 'main', 10, 1700000000000, 5, 900, 9500,
  '{"unknown_event_types":{"zeta":2},"skipped_lines":1}', 1);
INSERT INTO sessions (id, agent, source_path_hash, session_id, kind, started_ms, ended_ms,
  workspace_hash, cost, cost_unit, context_json, title, group_name)
VALUES (1, 'workbuddy', 'f1', 'S1', 'main', 1000, 9000, 'w1', 1.5, 'USD',
  '{"total_tokens":5000.0}', '标题', 'g1');
INSERT INTO sessions (id, agent, source_path_hash, session_id, kind, parent_session_id)
VALUES (2, 'workbuddy', 'f1', 'S1-sub', 'subagent', 'S1');
INSERT INTO turns (id, session_rowid, ordinal, started_ms, ended_ms, marker_ms, end_reason,
  model_ms, tool_ms, interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count,
  tool_fail_count, model_error_count, input_tokens, output_tokens, cached_tokens,
  reasoning_tokens, cost, cost_unit, context_json, reported_ms, duration_source, split)
VALUES
  (10, 1, 0, 1000, 4000, 3990, 'end_turn', 1000, 1500, 400, 100, 3, 1, 2, 1, 0, 100, 20, 50, 5,
   0.25, 'USD', '{"total_tokens":4000.0,"tools_tokens":12.5}', 3000, 'reported', 'inferred'),
  (11, 1, 1, 5000, 6000, NULL, NULL, 0, 0, 0, 1000, 1, 0, 0, 0, 1, NULL, NULL, NULL, NULL,
   0.5, NULL, NULL, NULL, 'estimated', 'missing'),
  (12, 1, 2, 7000, 7000, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, 'inferred', 'missing'),
  (20, 2, 0, 2000, 2500, NULL, NULL, 500, 0, 0, 0, 1, 0, 0, 0, 0, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, 'inferred', 'inferred');
INSERT INTO tool_stats (turn_id, tool, calls, failures, ms)
VALUES (10, 'b', 1, 0, 700), (10, 'B', 1, 1, 800), (10, 'a', 0, 0, 700);
INSERT INTO model_stats (turn_id, model, steps, ms, input_tokens, output_tokens, cost)
VALUES (10, 'glm', 2, 1000, 100, 20, 0.25);
INSERT INTO steps (turn_id, seq, at_ms, kind, bucket, duration_ms, tool, status, model,
  step_index, is_step_start, input_tokens, output_tokens, cached_tokens, reasoning_tokens, cost,
  cost_unit, has_error)
VALUES
  (10, 0, 1000, 'user_prompt', 'interaction', 400, NULL, NULL, NULL, 0, 0, NULL, NULL, NULL,
   NULL, NULL, NULL, 0),
  (10, 1, 1400, 'model_output', 'model', 1000, NULL, NULL, 'glm', 0, 1, 100, 20, 50, 5, 9e999,
   'USD', 0),
  (10, 2, 2400, 'tool_result', 'tool', 1500, 'B', 'error', NULL, 1, 1, NULL, NULL, NULL, NULL,
   NULL, NULL, 1),
  (11, 0, 5000, 'model_output', 'model', 9999, NULL, NULL, NULL, 0, 1, NULL, NULL, NULL, NULL,
   NULL, NULL, 0);
INSERT INTO benchmarks VALUES ('workbuddy', 'S1', 0, 1000, 'bench-a', 1);
)");
  }
};

// The start of turn 10's object, shared by the `turn`, `task` and `turns` tests. It ends with a
// comma and leaves the object open: a caller adds its own `steps` and then `kTurn10Tail`, which
// closes it. Tools stand in byte order, so `B` comes before `a`, although the rows were inserted
// as `b`, `B`, `a`. Token counts and costs are written as floating point (`100.0`), durations of
// the turn as integers.
constexpr std::string_view kTurn10 =
    R"({"ordinal":0,"started_ms":1000,"ended_ms":4000,"marker_ms":3990,"end_reason":"end_turn",)"
    R"("model_ms":1000,"tool_ms":1500,"interaction_ms":400,"other_ms":100,"step_count":3,)"
    R"("steps_with_usage":1,"tool_call_count":2,"tool_fail_count":1,"model_error_count":0,)"
    R"("usage":{"input_tokens":100.0,"output_tokens":20.0,"cached_tokens":50.0,)"
    R"("reasoning_tokens":5.0,"cost":0.25,"cost_unit":"USD"},)"
    R"("context":{"total_tokens":4000.0,"system_prompt_tokens":null,"conversation_tokens":null,)"
    R"("tools_tokens":12.5,"mcp_tokens":null,"skills_tokens":null},)"
    R"("tool_stats":{"B":{"calls":1,"failures":1,"ms":800.0},"a":{"calls":0,"failures":0,)"
    R"("ms":700.0},"b":{"calls":1,"failures":0,"ms":700.0}},)"
    R"("model_stats":{"glm":{"steps":2,"ms":1000.0,"input_tokens":100.0,"output_tokens":20.0,)"
    R"("cost":0.25}},)";
// Follows `steps` and closes the turn object, but not the row around it.
constexpr std::string_view kTurn10Tail =
    R"("reported_ms":3000,"duration_source":"reported","split":"inferred"})";
// Only the session part common to turns 10 and 11. The benchmark label comes after it in the key
// order and is left out here because turn 11 has none.
constexpr std::string_view kRowHead1 =
    R"("session_rowid":1,"session_id":"S1","session_kind":"main","session_title":"标题",)"
    R"("session_group":"g1",)";

// `turn` is the form that carries the steps and the session's own cost and context. The infinite
// step cost comes out as null while its unit `USD` stays. The session cost is the pair of unit and
// amount taken from the session row, 1.5, and not the turn's 0.25.
TEST_F(QueryCommands, TurnGolden) {
  std::string want = std::string(R"({"id":10,)") + std::string(kRowHead1) +
                     R"("benchmark_label":"bench-a","agent":"workbuddy","workspace_hash":"w1",)"
                     R"("source_mtime_ms":1700000000000,"turn":)" +
                     std::string(kTurn10) +
                     R"("steps":[)"
                     R"({"seq":0,"at_ms":1000,"kind":"user_prompt","bucket":"interaction",)"
                     R"("duration_ms":400,"step_index":0,"is_step_start":false,"has_error":false},)"
                     R"({"seq":1,"at_ms":1400,"kind":"model_output","bucket":"model",)"
                     R"("duration_ms":1000,"model":"glm","step_index":0,"is_step_start":true,)"
                     R"("usage":{"input_tokens":100.0,"output_tokens":20.0,"cached_tokens":50.0,)"
                     R"("reasoning_tokens":5.0,"cost":null,"cost_unit":"USD"},"has_error":false},)"
                     R"({"seq":2,"at_ms":2400,"kind":"tool_result","bucket":"tool",)"
                     R"("duration_ms":1500,"tool":"B","status":"error","step_index":1,)"
                     R"("is_step_start":true,"has_error":true}],)" +
                     std::string(kTurn10Tail) +
                     R"(,"session_cost":["USD",1.5],"session_context_tokens":5000.0})";
  EXPECT_EQ(call("turn", R"({"id":10})"), want);
}

// Covers ids that match no turn, and a session with hardly any optional column set.
TEST_F(QueryCommands, TurnEdgeCases) {
  // An unknown id is a normal answer here, null, whereas `export_turn` answers it with an error.
  for (std::string id : {"0", "-4", "999"}) EXPECT_EQ(call("turn", R"({"id":)" + id + "}"), "null");
  // No title, group or label: the keys are left out, the workspace is null;
  // a cost without amount is no session cost; a context total of 0 is none.
  sql("UPDATE sessions SET cost = NULL, context_json = '{\"total_tokens\":0.0}' WHERE id = 2");
  // Turn 20 has no reported duration, so that key is missing, while `marker_ms` and the usage
  // values are written as null. Absent is therefore not one uniform form: it depends on the key.
  auto sub = call("turn", R"({"id":20})");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(*sub, R"({"id":20,"session_rowid":2,"session_id":"S1-sub","session_kind":"subagent",)"
                  R"("agent":"workbuddy","workspace_hash":null,"source_mtime_ms":1700000000000,)"
                  R"("turn":{"ordinal":0,"started_ms":2000,"ended_ms":2500,"marker_ms":null,)"
                  R"("model_ms":500,"tool_ms":0,"interaction_ms":0,"other_ms":0,"step_count":1,)"
                  R"("steps_with_usage":0,"tool_call_count":0,"tool_fail_count":0,)"
                  R"("model_error_count":0,"usage":{"input_tokens":null,"output_tokens":null,)"
                  R"("cached_tokens":null,"reasoning_tokens":null,"cost":null,"cost_unit":null},)"
                  R"("tool_stats":{},"model_stats":{},"steps":[],"duration_source":"inferred",)"
                  R"("split":"inferred"},"session_cost":null,"session_context_tokens":null})");
  // An amount of 0 is still a cost, unlike the null amount above. With no unit, the pair gets an
  // empty string in its place.
  sql("UPDATE sessions SET cost = 0, cost_unit = NULL WHERE id = 2");
  EXPECT_NE(call("turn", R"({"id":20})")->find(R"("session_cost":["",0.0])"), std::string::npos);
}

// The totals are sums over turns 10 and 11: active time 3000 + 1000 = 4000, other time 100 + 1000
// = 1100, steps 3 + 1 = 4. The last activity is 6000, the end of turn 11, and neither the 7000 of
// the empty turn nor the 9000 in the session row. The turns inside a task keep their statistics,
// but their `steps` are empty.
TEST_F(QueryCommands, TaskGolden) {
  // Turn 12 is empty and left out; the unitless 0.5 is not added to USD.
  std::string want =
      std::string(R"({"session_rowid":1,"session_id":"S1","session_kind":"main","title":"标题",)") +
      R"("group_name":"g1","benchmark_label":"bench-a","started_ms":1000,"last_active_ms":6000,)"
      R"("turn_count":2,"active_ms":4000,"model_ms":1000,"tool_ms":1500,"interaction_ms":400,)"
      R"("other_ms":1100,"step_count":4,"tool_call_count":2,"tool_fail_count":1,)"
      R"("model_error_count":1,"input_tokens":100.0,"cached_tokens":50.0,"output_tokens":20.0,)"
      R"("reasoning_tokens":5.0,"cost":0.25,"cost_unit":"USD","dominant_model":"glm",)"
      R"("top_tool":"B","top_tool_ms":800.0,)"
      R"("context":{"total_tokens":4000.0,"system_prompt_tokens":null,"conversation_tokens":null,)"
      R"("tools_tokens":12.5,"mcp_tokens":null,"skills_tokens":null},)"
      R"("tool_stats":{"B":{"calls":1,"failures":1,"ms":800.0},"a":{"calls":0,"failures":0,)"
      R"("ms":700.0},"b":{"calls":1,"failures":0,"ms":700.0}},)"
      R"("model_stats":{"glm":{"steps":2,"ms":1000.0,"input_tokens":100.0,"output_tokens":20.0,)"
      R"("cost":0.25}},"turns":[{"id":10,)" +
      std::string(kRowHead1) +
      R"("benchmark_label":"bench-a","agent":"workbuddy","workspace_hash":"w1",)"
      R"("source_mtime_ms":1700000000000,"turn":)" +
      std::string(kTurn10) + R"("steps":[],)" + std::string(kTurn10Tail) + R"(},{"id":11,)" +
      std::string(kRowHead1) +
      R"("agent":"workbuddy","workspace_hash":"w1","source_mtime_ms":1700000000000,)"
      R"("turn":{"ordinal":1,"started_ms":5000,"ended_ms":6000,"marker_ms":null,"model_ms":0,)"
      R"("tool_ms":0,"interaction_ms":0,"other_ms":1000,"step_count":1,"steps_with_usage":0,)"
      R"("tool_call_count":0,"tool_fail_count":0,"model_error_count":1,)"
      R"("usage":{"input_tokens":null,"output_tokens":null,"cached_tokens":null,)"
      R"("reasoning_tokens":null,"cost":0.5,"cost_unit":null},"tool_stats":{},"model_stats":{},)"
      R"("steps":[],"duration_source":"estimated","split":"missing"}}]})";
  EXPECT_EQ(call("task", R"({"sessionRowid":1})"), want);
}

// Null is also the answer for a session that exists but has nothing to show.
TEST_F(QueryCommands, TaskEdgeCases) {
  for (std::string id : {"0", "-1", "77"})
    EXPECT_EQ(call("task", R"({"sessionRowid":)" + id + "}"), "null") << id;
  // This gives the only turn of session 2 the shape of turn 12, with no length and no steps. Once
  // it is left out the session has no turns, and the task is null.
  sql("UPDATE turns SET ended_ms = started_ms, step_count = 0 WHERE session_rowid = 2");
  EXPECT_EQ(call("task", R"({"sessionRowid":2})"), "null");
  // By ordinal even when a later ordinal started earlier.
  sql("UPDATE turns SET started_ms = 500 WHERE id = 11");
  auto task = call("task", R"({"sessionRowid":1})");
  ASSERT_TRUE(task);
  // Turn 11 now starts at 500, before turn 10 at 1000, yet it stays second in the list.
  EXPECT_LT(task->find(R"({"id":10,)"), task->find(R"({"id":11,)"));
  // The task's start is the earliest start of its turns, 500, and not that of the first turn
  // listed.
  EXPECT_NE(task->find(R"("started_ms":500,"last_active_ms":6000,)"), std::string::npos);
}

// Both kinds must be asked for by name, since an empty filter leaves out sub-agent sessions. The
// rows are ordered by last activity, the latest first, and the changes to the data are made step
// by step, so the order of these checks matters.
TEST_F(QueryCommands, TasksRowsTiesAndSubAgents) {
  auto both = R"({"filter":{"kinds":["main","subagent"]},"limit":200})";
  auto rows = call("tasks", both);
  ASSERT_TRUE(rows) << rows.error();
  // The main session was last active at 6000, its sub-agent at 2500.
  EXPECT_EQ(rows->find(R"([{"session_rowid":1,)"), 0u) << *rows;
  // The leading `},` ties this row to the end of the one before it, so the match also proves its
  // position.
  EXPECT_NE(rows->find(R"(},{"session_rowid":2,"session_id":"S1-sub","session_kind":"subagent",)"
                       R"("started_ms":2000,"last_active_ms":2500,"turn_count":1,)"),
            std::string::npos)
      << *rows;
  // No usage: the token keys and the cost are null and the unit is written
  // as null; no tool statistics: no top tool and 0.0.
  EXPECT_NE(
      rows->find(R"("input_tokens":null,"cached_tokens":null,"output_tokens":null,)"
                 R"("reasoning_tokens":null,"cost":null,"cost_unit":null,"top_tool_ms":0.0})"),
      std::string::npos)
      << *rows;
  // The same last activity: the larger row id first.
  sql("UPDATE turns SET ended_ms = 6000 WHERE id = 20");
  // Both sessions now end at 6000, and the sub-agent moves to the front only by its larger row id,
  // 2 against 1.
  rows = call("tasks", both);
  EXPECT_EQ(rows->find(R"([{"session_rowid":2,)"), 0u) << *rows;
  // The limit applies after the ordering: of the two tied rows only row 2 is left.
  EXPECT_EQ(call("tasks", R"({"filter":{"kinds":["main","subagent"]},"limit":1})")
                ->find(R"("session_rowid":1)"),
            std::string::npos);
  // A limit of zero or below means no rows; it is neither an error nor a way to ask for all of
  // them.
  EXPECT_EQ(call("tasks", R"({"filter":{},"limit":0})"), "[]");
  EXPECT_EQ(call("tasks", R"({"filter":{},"limit":-5})"), "[]");
  EXPECT_EQ(call("tasks", R"({"filter":{"agents":["qwenwork"]},"limit":5})"), "[]");
}

// The turn ids of a list of turn rows, in order.
std::vector<std::string> row_ids(const std::string& rows) {
  // The pattern needs `session_rowid` directly after `id`, so it matches only the opening of a
  // turn row.
  static const std::regex id(R"(\{"id":(-?[0-9]+),"session_rowid")");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(rows.begin(), rows.end(), id); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// Empty turns are dropped before the limit counts. Were they dropped afterwards, a limit of 1
// would pick turn 12 and answer nothing instead of turn 11.
TEST_F(QueryCommands, TurnsLimitsAndEmptyTurns) {
  struct Case {
    std::string args;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"filter":{},"limit":0})", {}},
      {R"({"filter":{},"limit":-5})", {}},
      // Turn 12 is the newest, but empty.
      {R"({"filter":{},"limit":1})", {"11"}},
      {R"({"filter":{},"limit":3})", {"11", "10"}},
      {R"({"filter":{"kinds":["subagent","main"]},"limit":9})", {"11", "20", "10"}},
  };
  // The last case shows that the order is by start, newest first: 5000, 2000, 1000 gives 11, 20,
  // 10. By end time turn 10 (4000) would come before turn 20 (2500).
  for (const auto& c : cases) {
    auto rows = call("turns", c.args);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(row_ids(*rows), c.ids) << c.args;
  }
  // Rows of the list carry statistics and no steps, and keep the row's keys.
  auto one = call("turns", R"({"filter":{},"limit":2})");
  // The closing `}]` also shows that turn 10 is the last row of the list.
  EXPECT_NE(one->find(std::string(R"({"id":10,)") + std::string(kRowHead1) +
                      R"("benchmark_label":"bench-a","agent":"workbuddy","workspace_hash":"w1",)"
                      R"("source_mtime_ms":1700000000000,"turn":)" +
                      std::string(kTurn10) + R"("steps":[],)" + std::string(kTurn10Tail) + "}]"),
            std::string::npos)
      << *one;
}

// Unlike the lists, the overview counts the empty turn 12: three turns, and a shortest duration of
// 0. The calendar span comes from the session, 9000 - 1000 = 8000, and idle time is that less the
// 4000 active. Split time is only turn 10's 3000, because turns 11 and 12 have no split. The two
// step latencies are the 1000 model step and the 1500 tool step; the 400 prompt and the 9999 step
// of turn 11 are not among them. Tools go by time, longest first, and the tie at 700 by name.
TEST_F(QueryCommands, OverviewGolden) {
  EXPECT_EQ(
      call("overview", R"({"filter":{}})"),
      R"({"sessions":1,"turns":3,"turns_with_end_marker":1,"turns_with_reported_duration":1,)"
      R"("turns_with_estimated_duration":1,"turns_without_split":2,"calendar_ms":8000,)"
      R"("active_ms":4000,"split_ms":3000,"idle_ms":4000,"model_ms":1000,"tool_ms":1500,)"
      R"("interaction_ms":400,"other_ms":1100,"steps":4,"steps_with_usage":1,"tool_calls":2,)"
      R"("tool_failures":1,"model_errors":1,"input_tokens":100.0,"cached_tokens":50.0,)"
      R"("output_tokens":20.0,"reasoning_tokens":5.0,"cost_by_unit":{"USD":0.25,"unknown":0.5},)"
      R"("session_cost_by_unit":{"USD":1.5},"sessions_with_cost":1,)"
      R"("session_context_tokens":5000.0,)"
      R"("turn_duration_ms":{"count":3,"min":0,"p50":1000,"p90":1000,"max":3000},)"
      R"("step_latency_ms":{"count":2,"min":1000,"p50":1500,"p90":1500,"max":1500},)"
      R"("by_tool":[{"tool":"B","calls":1,"failures":1,"ms":800.0},)"
      R"({"tool":"a","calls":0,"failures":0,"ms":700.0},)"
      R"({"tool":"b","calls":1,"failures":0,"ms":700.0}],)"
      R"("by_model":[{"model":"glm","steps":2,"ms":1000.0,"input_tokens":100.0,)"
      R"("output_tokens":20.0,"cost":0.25}],"end_reasons":{"end_turn":1},)"
      R"("warnings":{"unknown_event_types":{"zeta":2},"skipped_lines":1,)"
      R"("events_without_timestamp":0,"orphan_tool_results":0,"orphan_model_events":0,)"
      R"("out_of_order_events":0,"duplicate_usage_records":0,"inconsistent_reported_durations":0},)"
      R"("sources":{"active_time":"inferred","calendar_span":"inferred","cost":"reported",)"
      R"("interaction_time":"inferred","model_time":"inferred","session_cost":"reported",)"
      R"("step_latency":"inferred","tokens":"reported","tool_time":"inferred",)"
      R"("turn_duration":"inferred"}})");
}

// Adds no rows of its own, unlike `QueryCommands`, and has its own name so that the tests can tell
// the two starting points apart.
class QueryCommandsEmpty : public test::CacheTest {};

// Counts and durations are 0, but token sums are null, because nothing was measured.
// `unknown_event_types` is left out when it is empty, while the other warning counters are written
// as 0. Active time, calendar span and turn duration keep the source `inferred` even with no data;
// the rest turn to `missing`.
TEST_F(QueryCommandsEmpty, AnEmptyCacheGivesTheAllZeroOverview) {
  EXPECT_EQ(
      call("overview", R"({"filter":{}})"),
      R"({"sessions":0,"turns":0,"turns_with_end_marker":0,"turns_with_reported_duration":0,)"
      R"("turns_with_estimated_duration":0,"turns_without_split":0,"calendar_ms":0,)"
      R"("active_ms":0,"split_ms":0,"idle_ms":0,"model_ms":0,"tool_ms":0,"interaction_ms":0,)"
      R"("other_ms":0,"steps":0,"steps_with_usage":0,"tool_calls":0,"tool_failures":0,)"
      R"("model_errors":0,"input_tokens":null,"cached_tokens":null,"output_tokens":null,)"
      R"("reasoning_tokens":null,"cost_by_unit":{},"session_cost_by_unit":{},)"
      R"("sessions_with_cost":0,"session_context_tokens":null,)"
      R"("turn_duration_ms":{"count":0,"min":0,"p50":0,"p90":0,"max":0},)"
      R"("step_latency_ms":{"count":0,"min":0,"p50":0,"p90":0,"max":0},"by_tool":[],)"
      R"("by_model":[],"end_reasons":{},"warnings":{"skipped_lines":0,)"
      R"("events_without_timestamp":0,"orphan_tool_results":0,"orphan_model_events":0,)"
      R"("out_of_order_events":0,"duplicate_usage_records":0,"inconsistent_reported_durations":0},)"
      R"("sources":{"active_time":"inferred","calendar_span":"inferred","cost":"missing",)"
      R"("interaction_time":"missing","model_time":"missing","session_cost":"missing",)"
      R"("step_latency":"missing","tokens":"missing","tool_time":"missing",)"
      R"("turn_duration":"inferred"}})");
  EXPECT_EQ(call("tasks", R"({"filter":{},"limit":200})"), "[]");
  EXPECT_EQ(call("turns", R"({"filter":{},"limit":200})"), "[]");
}

struct CommandCall {
  std::string name;
  std::string args;
};
// One valid call for each of the five query commands, with ids that exist in the `QueryCommands`
// data. The loops below use it to show that a failure or a repeat is handled alike by all of them.
const std::vector<CommandCall> kCalls{
    {"overview", R"({"filter":{}})"},
    {"tasks", R"({"filter":{},"limit":200})"},
    {"turns", R"({"filter":{},"limit":200})"},
    {"task", R"({"sessionRowid":1})"},
    {"turn", R"({"id":10})"},
};

// Missing keys are looked for before any value is decoded, so they are reported together, while a
// wrong value stops at the first bad argument: `tasks` with filter 7 and limit `x` names only the
// filter. Integers are strict: `2.0` is refused although it is whole. 9223372036854775808 is 2^63,
// one more than an i64 holds, and is called an invalid value, not an invalid type.
TEST_F(QueryCommands, ArgumentErrors) {
  struct Case {
    std::string name;
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {"overview", "{}",
       "invalid args `filter` for command `overview`: command overview missing required key "
       "filter"},
      {"turns", R"({"filter":{}})",
       "invalid args `limit` for command `turns`: command turns missing required key limit"},
      // Every missing key in one answer.
      {"tasks", "{}",
       "invalid args `filter`, `limit` for command `tasks`: command tasks missing required keys "
       "filter, limit"},
      {"export_overview", "{}",
       "invalid args `filter`, `format` for command `export_overview`: command export_overview "
       "missing required keys filter, format"},
      {"turns", R"({"filter":{},"limit":2.0})",
       "invalid args `limit` for command `turns`: invalid type: floating point `2.0`, expected "
       "i64"},
      {"tasks", R"({"filter":7,"limit":"x"})",
       "invalid args `filter` for command `tasks`: invalid type: integer `7`, expected struct "
       "TurnFilter"},
      {"tasks", R"({"filter":{},"limit":"10"})",
       "invalid args `limit` for command `tasks`: invalid type: string \"10\", expected i64"},
      {"tasks", R"({"filter":{},"limit":null})",
       "invalid args `limit` for command `tasks`: invalid type: null, expected i64"},
      {"task", R"({"sessionRowid":1.5})",
       "invalid args `sessionRowid` for command `task`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"task", R"({"session_rowid":1})",
       "invalid args `sessionRowid` for command `task`: command task missing required key "
       "sessionRowid"},
      {"turn", R"({"id":9223372036854775808})",
       "invalid args `id` for command `turn`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), error(c.text)) << c.args;
  for (const auto& c : kCalls) {
    // A bytes payload is refused at the first argument alone. `tasks` and `turns` also take a
    // limit, but only `filter` is named, unlike the answer to `{}` above.
    std::string key = c.name == "task" ? "sessionRowid" : c.name == "turn" ? "id" : "filter";
    EXPECT_EQ(test::invoke_bytes(host_, c.name),
              error("invalid args `" + key + "` for command `" + c.name + "`: command " + c.name +
                    " expected a value for key " + key + " but the IPC call used a bytes payload"));
  }
}

TEST_F(QueryCommands, ABrokenLockAndAnUnavailableCacheAnswerTheirTexts) {
  {
    // The guard lives in its own block so that the lock is released before the calls. The broken
    // mark outlasts the guard, and that is what the calls run into.
    auto guard = state_->cache.lock();
    guard.mark_broken();
  }
  for (const auto& c : kCalls) EXPECT_EQ(call(c.name, c.args), error("本地库的锁坏了")) << c.name;
  const std::string text = "本地数据库打不开（/x/kestrune.db）：database error: disk I/O error";
  // A slot built from a text stands for a cache that could not be opened. Each command answers
  // that text unchanged, with nothing put before it.
  auto host = std::make_shared<test::TestHost>(std::make_shared<AppState>(CacheSlot(text)));
  for (const auto& c : kCalls) EXPECT_EQ(test::invoke(host, c.name, c.args), error(text)) << c.name;
}

TEST_F(QueryCommands, AStoreErrorIsAnsweredAndLeavesTheCacheUsable) {
  // All five commands read this table, so the rename makes each of them fail with the same text.
  sql("ALTER TABLE tool_stats RENAME TO tool_stats_gone");
  for (const auto& c : kCalls) {
    EXPECT_EQ(call(c.name, c.args), error("database error: no such table: tool_stats")) << c.name;
  }
  sql("ALTER TABLE tool_stats_gone RENAME TO tool_stats");
  // The calls succeed on the same state as soon as the table is back, so the errors left the lock
  // neither held nor broken.
  for (const auto& c : kCalls) EXPECT_TRUE(call(c.name, c.args)) << c.name;
}

// Sets the time zone of the whole process for one scope. `tzset` follows each change because the C
// library may otherwise go on using the zone it read earlier.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // The value is copied at once, since the pointer from `getenv` may stop being valid when the
    // variable is set again.
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when `TZ` was not set. The destructor then unsets it, which is not the same as setting
  // it to an empty text.
  std::optional<std::string> old_;
};

// The answers carry times as milliseconds, so the local zone must not show in them.
TEST_F(QueryCommands, RepeatsAndTimeZonesGiveTheSameBytes) {
  for (const auto& c : kCalls) {
    // The lambda ends the UTC scope before the next one opens, so the second `ScopedTz` saves the
    // original zone and not UTC.
    Answer first = [&] {
      ScopedTz tz("UTC");
      return call(c.name, c.args);
    }();
    ASSERT_TRUE(first) << c.name << ": " << first.error();
    ScopedTz tz("Asia/Shanghai");
    EXPECT_EQ(call(c.name, c.args), first) << c.name;
    // The same call again in the same zone: an answer must not depend on what earlier calls left
    // behind.
    EXPECT_EQ(call(c.name, c.args), first) << c.name;
  }
}

}  // namespace
}  // namespace kestrune::commands
