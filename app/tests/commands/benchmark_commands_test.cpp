/*
 * Sends the benchmark commands by name to a fresh cache and compares their answers, as JSON or as
 * error text. Rows are written straight by SQL in a fixed order: a source, a session on it, then a
 * run, which stores a turn and the label for it. A label is tied to agent, session id and ordinal
 * and not to a row id, which is why it can outlast its turn. The labelling commands are checked
 * through the rows they leave behind.
 */
#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "json/write.hpp"

namespace kestrune::commands {
namespace {

using test::error;
using Rows = std::vector<std::string>;

// Times, tokens, cost and unit are pasted into the SQL as they are, so a text value brings its own
// quotes ("'USD'") and NULL has none. The duration source and the split are quoted by run() and
// must come bare.
struct RunSpec {
  int64_t session_rowid;
  int64_t ordinal;
  std::string started_ms;
  std::string ended_ms;
  std::string duration_source;
  std::string split;
  std::string output_tokens = "NULL";
  std::string cost = "NULL";
  std::string cost_unit = "NULL";
};

class BenchmarkCommands : public test::CacheTest {
 protected:
  // Cost and unit are SQL text too: "2.0", "NULL", or a unit with quotes such as "'CNY'". The
  // source row with this agent and hash is added first by the tests.
  int64_t session(std::string_view agent, std::string_view source, std::string_view id,
                  std::string_view cost, std::string_view unit) {
    int64_t rowid = add_session(agent, source, id);
    sql(fmt::format("UPDATE sessions SET cost = {}, cost_unit = {} WHERE id = {}", cost, unit,
                    rowid));
    return rowid;
  }
  // Model, tool and interaction times 600, 300, 100; 2 tool calls, 1 failure, 1 model error.
  void run(const RunSpec& r, std::string_view label) {
    // The label row copies agent and session id from the session, so a row id without a session
    // would add no label. The start time is stored in both tables.
    sql(fmt::format(
        "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms, "
        "interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, "
        "tool_fail_count, model_error_count, output_tokens, cost, cost_unit, duration_source, "
        "split) VALUES ({}, {}, {}, {}, 600, 300, 100, 7, 1, 1, 2, 1, 1, {}, {}, {}, '{}', '{}');"
        "INSERT INTO benchmarks SELECT s.agent, s.session_id, {}, {}, '{}', 1 FROM sessions s "
        "WHERE s.id = {}",
        r.session_rowid, r.ordinal, r.started_ms, r.ended_ms, r.output_tokens, r.cost, r.cost_unit,
        r.duration_source, r.split, r.ordinal, r.started_ms, label, r.session_rowid));
  }
};

TEST_F(BenchmarkCommands, AnEmptyTable) {
  EXPECT_EQ(call("benchmarks"), Answer("[]"));
  EXPECT_EQ(call("benchmark_labels"), Answer("[]"));
}

TEST_F(BenchmarkCommands, StatisticsPerLabelAndAgent) {
  add_source("workbuddy", "w");
  add_source("qwenwork", "q");
  add_source("doubaowork", "d");
  int64_t wb = session("workbuddy", "w", "ws", "2.0", "NULL");
  int64_t qw = session("qwenwork", "q", "qs", "NULL", "NULL");
  int64_t db = session("doubaowork", "d", "ds", "1.0", "'CNY'");
  // Durations 1000 and 1001 give a p50 of 1001, the upper of the two, and an average of 2001 / 2 =
  // 1000, cut off. Tool calls add up over both runs (2 + 2), but the split times come from the run
  // whose split is not missing. Tokens of NULL and 0.0 give 0.0 and not null, and a cost without a
  // unit goes under "unknown".
  run({wb, 0, "1000", "2000", "reported", "inferred", "NULL", "0.5", "NULL"}, "bench");
  run({wb, 1, "3000", "4001", "reported", "missing", "0.0", "0.25", "'USD'"}, "bench");
  // An end before the start is kept as -3. With the 0 of the next run the average is -3 / 2 = -1,
  // rounded toward zero, and one estimated run makes the group estimated.
  run({wb, 2, "5000", "4997", "estimated", "missing"}, "Bench");
  run({wb, 3, "6000", "6000", "reported", "inferred", "NULL", "0.125", "'USD'"}, "Bench");
  // The span from the lowest to the highest int64 does not fit an int64, so the duration is held
  // at 9223372036854775807, and so is each figure derived from it.
  run({qw, 0, "-9223372036854775808", "9223372036854775807", "inferred", "inferred"}, "bench");
  // A missing split leaves the model, tool and interaction times at 0 although the turn stores
  // 600, 300 and 100. The run has no cost of its own, so the CNY amount appears under the session
  // cost alone.
  run({db, 0, "100", "200", "missing", "missing", "12.5"}, "bench");
  // A label whose turn is gone is listed, and has no statistics.
  sql("INSERT INTO benchmarks VALUES ('workbuddy', 'gone', 0, 1, 'orphan', 1)");

  // Labels differ by case and come in byte order, capitals first.
  EXPECT_EQ(call("benchmark_labels"), Answer(R"(["Bench","bench","orphan"])"));
  // A session cost without a unit is filed under an empty key, unlike a run's cost, which goes
  // under "unknown". The agents come in a fixed order that is not alphabetical.
  EXPECT_EQ(
      call("benchmarks").value_or("<error>"),
      std::string(
          R"([{"label":"Bench","total_runs":2,"agents":[)"
          R"({"agent":"workbuddy","runs":2,"duration_ms":{"count":2,"min":-3,"p50":0,"p90":0,"max":0},)"
          R"("avg_duration_ms":-1,"duration_source":"estimated","split_runs":1,"split_ms":0,)"
          R"("model_ms":600,"tool_ms":300,"interaction_ms":100,"tool_calls":4,"tool_failures":2,)"
          R"("model_errors":2,"output_tokens":null,"cost_by_unit":{"USD":0.125},)"
          R"("session_cost_by_unit":{"":2.0}}]},)"
          R"({"label":"bench","total_runs":4,"agents":[)"
          R"({"agent":"workbuddy","runs":2,"duration_ms":{"count":2,"min":1000,"p50":1001,"p90":1001,"max":1001},)"
          R"("avg_duration_ms":1000,"duration_source":"reported","split_runs":1,"split_ms":1000,)"
          R"("model_ms":600,"tool_ms":300,"interaction_ms":100,"tool_calls":4,"tool_failures":2,)"
          R"("model_errors":2,"output_tokens":0.0,"cost_by_unit":{"USD":0.25,"unknown":0.5},)"
          R"("session_cost_by_unit":{"":2.0}},)"
          R"({"agent":"qwenwork","runs":1,"duration_ms":{"count":1,"min":9223372036854775807,)"
          R"("p50":9223372036854775807,"p90":9223372036854775807,"max":9223372036854775807},)"
          R"("avg_duration_ms":9223372036854775807,"duration_source":"inferred","split_runs":1,)"
          R"("split_ms":9223372036854775807,"model_ms":600,"tool_ms":300,"interaction_ms":100,)"
          R"("tool_calls":2,"tool_failures":1,"model_errors":1,"output_tokens":null,)"
          R"("cost_by_unit":{},"session_cost_by_unit":{}},)"
          R"({"agent":"doubaowork","runs":1,"duration_ms":{"count":1,"min":100,"p50":100,"p90":100,"max":100},)"
          R"("avg_duration_ms":100,"duration_source":"inferred","split_runs":0,"split_ms":0,)"
          R"("model_ms":0,"tool_ms":0,"interaction_ms":0,"tool_calls":2,"tool_failures":1,)"
          R"("model_errors":1,"output_tokens":12.5,"cost_by_unit":{},)"
          R"("session_cost_by_unit":{"CNY":1.0}}]}])"));
}

TEST_F(BenchmarkCommands, SourcesOfAGroup) {
  add_source("workbuddy", "w");
  // The least certain source decides for the group: estimated outweighs reported, and missing
  // counts as inferred, which outweighs both.
  struct Case {
    std::vector<std::string> sources;
    std::string group;
  } cases[] = {
      {{"reported", "reported"}, "reported"},
      {{"reported", "estimated"}, "estimated"},
      {{"reported", "missing"}, "inferred"},
      {{"inferred"}, "inferred"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own session and label. Labels L0 to L3 sort in the order of
    // the cases, which lets the check below pair j[i] with cases[i].
    int64_t s = session("workbuddy", "w", fmt::format("s{}", n), "NULL", "NULL");
    for (size_t i = 0; i < c.sources.size(); ++i) {
      run({s, int64_t(i), "0", "10", c.sources[i], "inferred"}, fmt::format("L{}", n));
    }
    ++n;
  }
  auto answer = call("benchmarks");
  ASSERT_TRUE(answer) << answer.error();
  auto j = json::Json::parse(*answer);
  ASSERT_EQ(j.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(j[i]["agents"][0]["duration_source"], cases[i].group) << i;
}

TEST_F(BenchmarkCommands, ASessionCountsOncePerLabel) {
  add_source("workbuddy", "w");
  int64_t s = session("workbuddy", "w", "ws", "2.0", "'CNY'");
  run({s, 0, "0", "1", "reported", "inferred", "NULL", "1.0", "'CNY'"}, "a");
  run({s, 1, "2", "3", "reported", "inferred", "NULL", "1.0", "'CNY'"}, "a");
  run({s, 2, "4", "5", "reported", "inferred", "NULL", "1.0", "'CNY'"}, "a");
  run({s, 3, "6", "7", "reported", "inferred"}, "b");
  // An error turns into an empty list here, so it fails the size check instead of the parser.
  auto j = json::Json::parse(call("benchmarks").value_or("[]"));
  ASSERT_EQ(j.size(), 2u);
  // Label "a" has three runs of 1.0 in one session: the run costs add up to 3.0, while the
  // session's 2.0 is taken once. Label "b" takes the same 2.0 again, since the count is per label.
  EXPECT_EQ(j[0]["agents"][0]["cost_by_unit"].dump(), R"({"CNY":3.0})");
  EXPECT_EQ(j[0]["agents"][0]["session_cost_by_unit"].dump(), R"({"CNY":2.0})");
  EXPECT_EQ(j[1]["agents"][0]["session_cost_by_unit"].dump(), R"({"CNY":2.0})");
}

TEST_F(BenchmarkCommands, ClearingTheStoreKeepsTheLabelsWithoutRuns) {
  add_source("workbuddy", "w");
  int64_t s = session("workbuddy", "w", "ws", "NULL", "NULL");
  run({s, 0, "0", "1", "reported", "inferred"}, "kept");
  ASSERT_EQ(call("clear_store"), Answer("null"));
  // The label's row is still there but no turn matches it any more, so the statistics drop it
  // while the label list, which needs no turn, keeps it.
  EXPECT_EQ(call("benchmarks"), Answer("[]"));
  EXPECT_EQ(call("benchmark_labels"), Answer(R"(["kept"])"));
}

TEST_F(BenchmarkCommands, AnUnknownAgentFailsTheStatistics) {
  add_source("nobody", "n");
  int64_t s = session("nobody", "n", "ns", "NULL", "NULL");
  run({s, 0, "0", "1", "reported", "inferred"}, "x");
  // One row with an unknown agent fails the complete answer and is not skipped. The label list
  // does not decode the agent, so it still works.
  EXPECT_EQ(call("benchmarks"),
            error("database error: column agent holds a value this build does not know"));
  EXPECT_EQ(call("benchmark_labels"), Answer(R"(["x"])"));
}

TEST_F(BenchmarkCommands, LabellingCommands) {
  add_source("workbuddy", "w");
  int64_t s = add_session("workbuddy", "w", "ws");
  add_turn(s, 0, 100);
  add_turn(s, 1, 200);
  // The highest id belongs to the turn added last, the one with ordinal 1.
  int64_t turn = std::stoll(rows("SELECT MAX(id) FROM turns")[0]);
  // The cases share one cache and run in order. The first stores "one" with the surrounding blanks
  // trimmed, the ideographic space U+3000 included; a null label and an absent one both clear it.
  struct Case {
    std::string command;
    std::string args;
    Answer answer;
  } cases[] = {
      {"set_benchmark", fmt::format(R"({{"id":{},"label":"\u3000 one\t"}})", turn),
       Answer(R"("one")")},
      {"set_benchmark", fmt::format(R"({{"id":{},"label":null}})", turn), Answer("null")},
      {"set_benchmark", fmt::format(R"({{"id":{}}})", turn), Answer("null")},
      {"set_benchmark", R"({"id":-7,"label":"x"})", error("没有编号为 -7 的轮次")},
      {"set_benchmark", R"({"label":"x"})",
       error("invalid args `id` for command `set_benchmark`: command set_benchmark missing "
             "required key id")},
      {"set_benchmark", fmt::format(R"({{"id":{},"label":5}})", turn),
       error("invalid args `label` for command `set_benchmark`: invalid type: integer `5`, "
             "expected a string")},
      {"set_task_benchmark", fmt::format(R"({{"sessionRowid":{},"label":"task"}})", s),
       Answer(R"("task")")},
      {"set_task_benchmark", R"({"sessionRowid":999})", error("没有编号为 999 的任务")},
      {"set_task_benchmark", R"({"sessionRowid":1.5})",
       error("invalid args `sessionRowid` for command `set_task_benchmark`: invalid type: "
             "floating point `1.5`, expected i64")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.args;
  // The one row left comes from set_task_benchmark, which labelled the session's turn with ordinal
  // 0. The turn labelled first was cleared again, and the calls that failed left no row.
  EXPECT_EQ(rows("SELECT session_id, ordinal, label FROM benchmarks"), Rows{"ws|0|task"});
}

}  // namespace
}  // namespace kestrune::commands
