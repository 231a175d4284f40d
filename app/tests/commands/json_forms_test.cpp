/*
 * Fills records by hand, writes them with the JSON form functions and compares the text with
 * fixture files or literals, so key order, omitted keys and number forms all count. The coverage
 * tests go two ways: through the `coverage` command on a test host, and directly into the metrics
 * tables that hold its rows.
 */
#include "commands/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "commands/record_json.hpp"
#include "metrics/coverage.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

using model::Agent;

// Reads the bytes unchanged and drops one final newline, which a text file ends with but the JSON
// writer's output does not. A file that can't be opened gives an empty string, and the comparison
// then fails.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUNE_COMMANDS_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// JSON has no number form for NaN, so a tool statistic holding it pins down what is written in its
// place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(JsonForms, ATurnRowWithEveryOptionalKey) {
  store::TurnRow row;
  row.id = 7;
  row.session_rowid = 3;
  row.session_id = "s-1";
  row.session_kind = model::SessionKind::Subagent;
  row.session_title = "标题";
  row.session_group = "G";
  row.benchmark_label = "L";
  row.agent = Agent::QwenWork;
  row.workspace_hash = "ws";
  row.source_mtime_ms = 1700000000000;
  model::Turn& t = row.turn;
  t.ordinal = 2;
  // A start before the epoch is legal: the time is signed, and the turn runs from -100 to 250,
  // which is 350 ms.
  t.started_ms = -100;
  t.ended_ms = 250;
  t.marker_ms = 240;
  t.end_reason = "end_turn";
  // The four parts add up to 50 + 40 + 30 + 30 = 150, the `reported_ms` set below, and not to the
  // 350 ms between start and end.
  t.measures.model_ms = 50;
  t.measures.tool_ms = 40;
  t.measures.interaction_ms = 30;
  t.measures.other_ms = 30;
  t.measures.step_count = 3;
  t.measures.steps_with_usage = 1;
  t.measures.tool_call_count = 2;
  t.measures.tool_fail_count = 1;
  // Mixes a whole number, a fraction, an absent value and a present zero, so that absent and zero
  // can be told apart in the text.
  t.usage = {1200, 30.5, std::nullopt, 0, 0.25, "credit"};
  t.context =
      model::ContextUsage{1000, std::nullopt, 1e21, std::nullopt, std::nullopt, std::nullopt};
  // Inserted out of order: written in byte order, B before a.
  t.tool_stats["b"] = {"b", 1, 0, kNaN};
  t.tool_stats["a"] = {"a", 2, 1, 0.1};
  t.tool_stats["B"] = {"B", 1, 0, 10};
  t.model_stats["m"] = {"m", 1, 50, 1200, 30.5, 0.25};
  model::Step model_step;
  model_step.seq = 0;
  model_step.at_ms = -100;
  model_step.kind = model::StepKind::ModelOutput;
  model_step.bucket = model::Bucket::Model;
  model_step.duration_ms = 50;
  model_step.model = "m";
  model_step.is_step_start = true;
  // The infinite cost is the other value JSON can't hold, here inside a step's own usage.
  model_step.usage = model::Usage{
      1200,        30.5, std::nullopt, std::nullopt, std::numeric_limits<double>::infinity(),
      std::nullopt};
  model::Step tool_step;
  tool_step.seq = 1;
  tool_step.at_ms = -50;
  tool_step.kind = model::StepKind::ToolResult;
  tool_step.bucket = model::Bucket::Tool;
  tool_step.duration_ms = 40;
  tool_step.tool = "a";
  tool_step.status = "error";
  tool_step.step_index = 1;
  tool_step.has_error = true;
  // The two steps complement each other: the first has a model and usage but no tool or status,
  // the second the reverse, so each of these keys is seen both present and left out.
  t.steps = {model_step, tool_step};
  t.reported_ms = 150;
  t.duration_source = model::DurationSource::Reported;
  t.split = model::DurationSource::Inferred;
  EXPECT_EQ(json::dump(turn_row_json(row)), fixture("turn_row_full.json"));
}

TEST(JsonForms, ATurnRowWithoutItsOptionalKeys) {
  store::TurnRow row;
  row.id = 1;
  row.session_rowid = 1;
  row.session_id = "s";
  row.turn.started_ms = 5;
  row.turn.ended_ms = 5;
  EXPECT_EQ(json::dump(turn_row_json(row)), fixture("turn_row_bare.json"));
}

// The first failure name shows that the cut counts characters, not bytes: its first two characters
// take three bytes each in UTF-8, so eight bytes would end at `a`, while eight characters reach
// `e`. The other two names are shorter than eight and need no cut.
TEST(JsonForms, AScanResult) {
  sync::AgentScanReport wb;
  wb.agent = Agent::WorkBuddy;
  wb.implemented = true;
  wb.root = "/home/u/.workbuddy";
  wb.root_found = true;
  wb.app_version = "5.1";
  // The counts agree with each other: 1 parsed and 2 unchanged make the 3 discovered.
  wb.discovered = 3;
  wb.parsed = 1;
  wb.unchanged = 2;
  // The store keeps the whole stem; the answer shows eight characters.
  wb.failures = {{"会话-abcdefghij", "unexpected end of input"},
                 {"short", "x"},
                 {"<scan>", "database error: disk I/O error"}};
  wb.elapsed_ms = 12;
  wb.fingerprint =
      store::FingerprintStatus{Agent::WorkBuddy,
                               "5.1",
                               std::nullopt,
                               "aa",
                               "bb",
                               model::Structure{{"event:new"}, {{"event:new", {"b", "a"}}}},
                               {"新的事件类型：new"},
                               1700000000000};
  // The second report sets nothing beyond its agent and `implemented`, which covers the form of an
  // agent with no root, version or fingerprint.
  sync::AgentScanReport qw;
  qw.agent = Agent::QwenWork;
  qw.implemented = true;
  EXPECT_EQ(serialize_scan_result({wb, qw}).value_or("<error>"), fixture("scan_result.json"));
  EXPECT_EQ(serialize_scan_result({}), CommandResult<std::string>(R"({"agents":[]})"));
}

// The byte `0xFF` never occurs in UTF-8. One such path makes the whole result an error; the report
// is not written with the path dropped or altered.
TEST(JsonForms, APathThatIsNotUtf8FailsTheWholeWrite) {
  sync::AgentScanReport r;
  r.root = std::filesystem::path("/home/\xff/.workbuddy");
  EXPECT_EQ(serialize_scan_result({r}),
            CommandResult<std::string>(std::unexpected("path contains invalid UTF-8 characters")));
  // Valid multi-byte text passes unchanged, and an absent path is null, not an error.
  EXPECT_EQ(path_value(std::filesystem::path("/家/u")), CommandResult<json::Json>("/家/u"));
  EXPECT_EQ(path_value(std::nullopt), CommandResult<json::Json>(nullptr));
}

TEST(JsonForms, ScanProgress) {
  EXPECT_EQ(json::dump(scan_progress_value({sync::SyncPhase::Parsing, Agent::WorkBuddy, 1, 3})),
            R"({"agent":"workbuddy","phase":"parsing","done":1,"total":3})");
}

// One host is made without a state and the other has a cache slot that holds only an error text.
// Equal answers show that the command does not depend on an open cache.
TEST(Coverage, TheTableAnsweredWhateverTheCache) {
  auto expected = fixture("coverage.json");
  auto none = std::make_shared<test::TestHost>();
  auto unavailable = std::make_shared<test::TestHost>(
      std::make_shared<AppState>(CacheSlot(std::string("找不到用户主目录，无法定位本地数据库"))));
  for (auto& host : {none, unavailable})
    EXPECT_EQ(test::invoke(host, "coverage"), Answer(expected));
}

TEST(Coverage, RowsFollowTheMetricOrderAndSharedNotesStayPerRow) {
  for (Agent a : model::kAllAgents) {
    const auto& c = metrics::coverage_for_agent(a);
    EXPECT_EQ(c.agent, a);
    EXPECT_EQ(c.app_version, std::nullopt);
    // Row `i` must be metric `i`, since the lookups below use the metric's value as the index.
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(static_cast<size_t>(c.rows[i].metric), i);
  }
  const auto& d = metrics::coverage_for_agent(Agent::DoubaoWork);
  using enum metrics::CoverageMetric;
  EXPECT_EQ(d.rows[size_t(Tokens)].note, "本地不记");
  EXPECT_EQ(d.rows[size_t(Cost)].note, "本地不记");
  EXPECT_EQ(d.rows[size_t(ContextSize)].note, "本地不记");
  // A note shared by two agents must read the same in both tables.
  EXPECT_EQ(d.rows[size_t(ToolTime)].note,
            metrics::coverage_for_agent(Agent::QwenWork).rows[size_t(ToolTime)].note);
  // No row of any agent may give `Estimated` as its source.
  for (Agent a : model::kAllAgents)
    for (const auto& r : metrics::coverage_for_agent(a).rows)
      EXPECT_NE(r.source, model::DurationSource::Estimated);
}

}  // namespace
}  // namespace kestrune::commands
