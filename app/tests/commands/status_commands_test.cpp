#include "commands/status_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "cache_fixture.hpp"
#include "model/structure.hpp"
#include "store/fingerprints.hpp"

namespace kestrune::commands {
namespace {

using test::error;
using Rows = std::vector<std::string>;

// The home folder the adapters see, for one test.
class HomeGuard {
 public:
  explicit HomeGuard(const std::optional<std::string>& home) {
    for (const char* name : {"USERPROFILE", "HOME", "HOMEDRIVE", "HOMEPATH"}) {
      if (const char* v = getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    if (home) setenv("USERPROFILE", home->c_str(), 1);
  }
  ~HomeGuard() {
    unsetenv("USERPROFILE");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

constexpr std::string_view kZeroCounters =
    R"("skipped_lines":0,"events_without_timestamp":0,"orphan_tool_results":0,)"
    R"("orphan_model_events":0,"out_of_order_events":0,"duplicate_usage_records":0,)"
    R"("inconsistent_reported_durations":0)";

class StatusCommand : public test::CacheTest {
 protected:
  StatusCommand() : home_(dir_.path().string() + "/home"), guard_(home_) {}
  std::string root() const { return home_ + "/.workbuddy"; }
  std::string home_;
  HomeGuard guard_;
};

TEST_F(StatusCommand, AnEmptyCacheByteForByte) {
  std::string expected = R"([{"agent":"workbuddy","implemented":true,"root":")" + root() +
                         R"(","root_found":false,"app_version":null,"sources":0,"sessions":0,)"
                         R"("turns":0,"last_parsed_ms":null,"warnings":{)" +
                         std::string(kZeroCounters) + R"(},"fingerprint":null}])";
  EXPECT_EQ(call("status"), Answer(expected));
  std::filesystem::create_directories(root());
  auto answer = call("status");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_NE(answer->find(R"("root_found":true)"), std::string::npos) << *answer;
}

TEST_F(StatusCommand, WarningsAreMergedAndASessionInTwoFilesCountsOnce) {
  add_source("workbuddy", "f1", R"({"unknown_event_types":{"a":2},"skipped_lines":1})", 10);
  add_source("workbuddy", "f2", R"({"unknown_event_types":{"a":1,"b":4},"skipped_lines":3})", 30);
  add_turn(add_session("workbuddy", "f1", "same"), 0, 1);
  add_turn(add_session("workbuddy", "f2", "same"), 0, 2);
  add_turn(add_session("workbuddy", "f2", "other"), 0, 3);
  // Another agent's rows take part but get no entry.
  add_source("qwenwork", "q", R"({"skipped_lines":100})", 99);
  add_session("qwenwork", "q", "q1");
  auto statuses = [&] {
    auto guard = state_->cache.lock();
    return collect_agent_statuses(*guard.connection()).value();
  }();
  ASSERT_EQ(statuses.size(), 1u);
  const AgentStatus& s = statuses[0];
  EXPECT_EQ(s.sources, 2);
  EXPECT_EQ(s.sessions, 2);
  EXPECT_EQ(s.turns, 3);
  EXPECT_EQ(s.last_parsed_ms, 30);
  EXPECT_EQ(s.warnings.unknown_event_types, (std::map<std::string, uint64_t>{{"a", 3}, {"b", 4}}));
  EXPECT_EQ(s.warnings.skipped_lines, 4u);
  auto answer = call("status");
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find(R"("warnings":{"unknown_event_types":{"a":3,"b":4},"skipped_lines":4,)"),
            std::string::npos)
      << *answer;
}

TEST_F(StatusCommand, AnAgentTextInOtherCaseIsReadAsTheAgent) {
  add_source("WorkBuddy", "f1", "{}", 5);
  add_source("workbuddy", "f2", "{}", 6);
  add_turn(add_session("workbuddy", "f2", "s"), 0, 1);
  auto guard = state_->cache.lock();
  auto s = collect_agent_statuses(*guard.connection()).value().at(0);
  // "WorkBuddy" sorts first; the lower-case row's summary, looked up under
  // the same name, comes after it and is what stays.
  EXPECT_EQ(s.sources, 1);
  EXPECT_EQ(s.last_parsed_ms, 6);
  EXPECT_EQ(s.sessions, 1);
  EXPECT_EQ(s.turns, 1);
}

TEST_F(StatusCommand, AnyAgentsUnreadableRowFailsTheWholeAnswer) {
  add_source("qwenwork", "q", R"({"skipped_lines":"many"})");
  auto bad_warnings = call("status");
  ASSERT_FALSE(bad_warnings.has_value());
  EXPECT_TRUE(bad_warnings.error().starts_with("database error: ")) << bad_warnings.error();
  sql("DELETE FROM sources");
  add_source("nobody", "n");
  EXPECT_EQ(call("status"),
            error("database error: column agent holds a value this build does not know"));
  sql("DELETE FROM sources");
  sql("INSERT INTO fingerprints VALUES ('nobody', NULL, NULL, '{}', '{}', 1)");
  EXPECT_EQ(call("status"),
            error("database error: column agent holds a value this build does not know"));
}

TEST_F(StatusCommand, OnlyTheAgentsOwnNameHasItsWarningsReadAndTheFirstBadKeyIsTold) {
  // The "WorkBuddy" row is counted under its own text, but the warnings are
  // those of the rows stored under the agent's name.
  add_source("WorkBuddy", "a", R"({"skipped_lines":"many"})");
  add_source("workbuddy", "z", R"({"skipped_lines":1})");
  {
    auto guard = state_->cache.lock();
    auto s = collect_agent_statuses(*guard.connection()).value().at(0);
    EXPECT_EQ(s.warnings.skipped_lines, 1u);
  }
  // Of two unreadable rows, the one with the smaller key is the one told,
  // whatever order they were stored in.
  add_source("workbuddy", "c", R"({"skipped_lines":-1})");
  add_source("workbuddy", "b", R"({"skipped_lines":"many"})");
  auto both = call("status");
  sql("DELETE FROM sources WHERE path_hash = 'c'");
  auto first_alone = call("status");
  ASSERT_FALSE(first_alone.has_value());
  EXPECT_EQ(both, first_alone);
}

TEST_F(StatusCommand, AFingerprintWithoutAdditionsIsStillWritten) {
  sql(R"(INSERT INTO fingerprints VALUES ('workbuddy', '5.1', NULL,
         '{"kinds":["event:a"],"fields":{"event:a":["x"]}}',
         '{"kinds":["event:a"],"fields":{"event:a":["x"]}}', 42))");
  auto answer = call("status");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::string digest = model::structure_digest(model::Structure{{"event:a"}, {{"event:a", {"x"}}}});
  std::string expected = R"("fingerprint":{"agent":"workbuddy","app_version":"5.1",)"
                         R"("baseline_version":null,"baseline_digest":")" +
                         digest + R"(","seen_digest":")" + digest +
                         R"(","additions":{"kinds":[],"fields":{}},"addition_lines":[],)"
                         R"("updated_at_ms":42}}])";
  EXPECT_TRUE(answer->ends_with(expected)) << *answer;
}

TEST_F(StatusCommand, ARootThatIsAFileIsNotFound) {
  std::filesystem::create_directories(home_);
  std::ofstream(root()) << "x";
  auto guard = state_->cache.lock();
  auto s = collect_agent_statuses(*guard.connection()).value().at(0);
  EXPECT_EQ(s.root, std::filesystem::path(root()));
  EXPECT_FALSE(s.root_found);
}

TEST(StatusCommandHome, WithoutAHomeTheRootIsNull) {
  test::TempDir dir;
  HomeGuard none(std::nullopt);
  auto host = std::make_shared<test::TestHost>(open_app_state(dir.path() / "kestrune.db"));
  auto answer = test::invoke(host, "status");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->starts_with(R"([{"agent":"workbuddy","implemented":true,"root":null,)"
                                  R"("root_found":false,"app_version":null,)"))
      << *answer;
}

TEST(StatusCommandHome, AHomeThatIsNotUtf8FailsTheAnswer) {
  test::TempDir dir;
  HomeGuard odd(dir.path().string() + "/\xff\xfe");
  auto host = std::make_shared<test::TestHost>(open_app_state(dir.path() / "kestrune.db"));
  EXPECT_EQ(test::invoke(host, "status"),
            error("JSON error: path contains invalid UTF-8 characters"));
}

class ReviewCommand : public test::CacheTest {
 protected:
  void SetUp() override {
    sql(R"(INSERT INTO fingerprints VALUES ('workbuddy', NULL, '4.0', '{"kinds":[]}',
           '{"kinds":["event:a"],"fields":{"event:a":["x"]}}', 7))");
  }
  Rows row() {
    return rows(
        "SELECT agent, app_version, baseline_version, baseline_json, seen_json, "
        "updated_at_ms FROM fingerprints ORDER BY agent");
  }
};

TEST_F(ReviewCommand, SeenBecomesTheBaselineWithTheVersionEvenWhenNull) {
  EXPECT_EQ(call("review", R"({"agent":"workbuddy"})"), Answer("null"));
  const Rows reviewed = {
      R"(workbuddy|NULL|NULL|{"kinds":["event:a"],"fields":{"event:a":["x"]}}|{"kinds":["event:a"],"fields":{"event:a":["x"]}}|7)"};
  EXPECT_EQ(row(), reviewed);
  // Already equal: answers null and changes nothing.
  EXPECT_EQ(call("review", R"({"agent":{"workbuddy":null}})"), Answer("null"));
  EXPECT_EQ(row(), reviewed);
  // A later scan meeting a new field shows it as an addition again.
  {
    auto guard = state_->cache.lock();
    ASSERT_TRUE(store::update_fingerprint(*guard.connection(), model::Agent::WorkBuddy, "5.0",
                                          model::Structure{{"event:a"}, {{"event:a", {"y"}}}}));
  }
  auto status = call("status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find(R"("fields":{"event:a":["y"]}},"addition_lines":["a 多了字段 y"])"),
            std::string::npos)
      << *status;
}

TEST_F(ReviewCommand, AnAgentWithoutARowCreatesNone) {
  EXPECT_EQ(call("review", R"({"agent":"doubaowork"})"), Answer("null"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM fingerprints"), Rows{"1"});
}

TEST_F(ReviewCommand, ANameInOtherFormIsRefusedBeforeAnyWork) {
  const std::string prefix = "invalid args `agent` for command `review`: ";
  const std::string names = ", expected one of `workbuddy`, `qwenwork`, `doubaowork`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"agent":"WorkBuddy"})", "unknown variant `WorkBuddy`" + names},
      {R"({"agent":" workbuddy"})", "unknown variant ` workbuddy`" + names},
      {R"({"agent":"workbuddy "})", "unknown variant `workbuddy `" + names},
      {R"({"agent":null})", "invalid type: null, expected string or map"},
      {R"({"agent":0})", "invalid type: integer `0`, expected string or map"},
      {R"({})", "command review missing required key agent"},
  };
  Rows before = row();
  {
    auto guard = state_->cache.lock();
    for (const auto& [args, detail] : cases)
      EXPECT_EQ(call("review", args), error(prefix + detail));
  }
  EXPECT_EQ(row(), before);
}

}  // namespace
}  // namespace kestrune::commands
