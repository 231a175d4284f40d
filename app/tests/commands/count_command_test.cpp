/*
 * Checks the count command by its number and by how many COUNT statements it takes to get there. A
 * trace on the cache connection counts those statements while the command runs. The filter tests
 * cover the time window, the session kinds and the agents, and the last test covers filters that
 * cannot be decoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "cache_fixture.hpp"

namespace kestrune::commands {
namespace {

using test::error;

class CountCommand : public test::CacheTest {
 protected:
  // The COUNT statements that ran during `fn`.
  template <typename Fn>
  int count_statements(Fn fn) {
    int n = 0;
    {
      // The inner scope releases the lock before fn() runs, because the command sent there needs
      // it.
      auto guard = state_->cache.lock();
      guard.connection()->set_statement_trace([&n](std::string_view sql) {
        if (sql.starts_with("SELECT COUNT(*) FROM turns")) ++n;
      });
    }
    fn();
    auto guard = state_->cache.lock();
    // The trace refers to the local counter, so it must be gone before this returns.
    guard.connection()->set_statement_trace(nullptr);
    return n;
  }
};

TEST_F(CountCommand, NoSessionAndRecentZeroGiveZeroWithoutCounting) {
  // An empty cache has no session to count turns for, so no statement runs. Below, "recent":0
  // selects no session and has the same effect even though a turn exists.
  EXPECT_EQ(count_statements([&] { EXPECT_EQ(call("count", R"({"filter":{}})"), Answer("0")); }),
            0);
  add_source("workbuddy", "h");
  add_turn(add_session("workbuddy", "h", "s"), 0, 10);
  EXPECT_EQ(call("count", R"({"filter":{}})"), Answer("1"));
  EXPECT_EQ(count_statements(
                [&] { EXPECT_EQ(call("count", R"({"filter":{"recent":0}})"), Answer("0")); }),
            0);
}

TEST_F(CountCommand, ThreeHundredAndOneSessionsTakeTwoStatements) {
  add_source("workbuddy", "h");
  std::string batch = "BEGIN;";
  for (int i = 0; i < 301; ++i) {
    batch +=
        "INSERT INTO sessions (agent, source_path_hash, session_id, kind) VALUES "
        "('workbuddy', 'h', 's" +
        std::to_string(i) + "', 'main');";
    // last_insert_rowid() is the session inserted just before, so the two inserts must stay in
    // this order.
    batch +=
        "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms, "
        "interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, "
        "tool_fail_count, model_error_count, duration_source, split) VALUES "
        "(last_insert_rowid(), 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'inferred', 'inferred');";
  }
  sql(batch + "COMMIT;");
  // The sessions do not fit in one statement, so the answer 301 is the sum of two counts.
  EXPECT_EQ(count_statements([&] { EXPECT_EQ(call("count", R"({"filter":{}})"), Answer("301")); }),
            2);
}

TEST_F(CountCommand, TheWindowKeepsItsLowerBoundAndDropsItsUpper) {
  add_source("workbuddy", "h");
  int64_t s = add_session("workbuddy", "h", "s");
  add_turn(s, 0, 100);
  add_turn(s, 1, 200);
  add_turn(s, 2, 300);
  // With turns at 100, 200 and 300, a window from 100 to 300 counts the first two. Equal bounds
  // make an empty window, and a null bound is the same as none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"since_ms":200})", "2"},
      {R"({"until_ms":200})", "1"},
      {R"({"since_ms":100,"until_ms":300})", "2"},
      {R"({"since_ms":300,"until_ms":300})", "0"},
      {R"({"since_ms":null})", "3"},
      {R"({"since_ms":400})", "0"},
  };
  for (const auto& [filter, n] : cases)
    EXPECT_EQ(call("count", R"({"filter":)" + filter + "}"), Answer(n)) << filter;
}

TEST_F(CountCommand, KindsSelectSessionsByKind) {
  add_source("workbuddy", "h");
  add_turn(add_session("workbuddy", "h", "m"), 0, 10);
  int64_t sub = add_session("workbuddy", "h", "c", "subagent", "t", "m");
  add_turn(sub, 0, 20);
  add_turn(sub, 1, 30);
  EXPECT_EQ(call("count", R"({"filter":{"kinds":["subagent"]}})"), Answer("2"));
  EXPECT_EQ(call("count", R"({"filter":{"kinds":["main","subagent"]}})"), Answer("3"));
  // "recent" limits sessions and not turns: one session is kept and both of its turns count.
  EXPECT_EQ(call("count", R"({"filter":{"kinds":["subagent"],"recent":1}})"), Answer("2"));
  EXPECT_EQ(call("count", R"({"filter":{"agents":["qwenwork"]}})"), Answer("0"));
}

TEST_F(CountCommand, AnUndecodableFilterAnswersWhileTheLockIsHeld) {
  const std::string prefix = "invalid args `filter` for command `count`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"filter":null})", "invalid type: null, expected struct TurnFilter"},
      {R"({"filter":[[],null,[],null,null,null]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"filter":{"since_ms":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"filter":{"recent":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({})", "command count missing required key filter"},
  };
  // The test holds the lock through the calls, so an answer can come only if the filter is decoded
  // before the lock is asked for.
  auto guard = state_->cache.lock();
  for (const auto& [args, detail] : cases) EXPECT_EQ(call("count", args), error(prefix + detail));
}

}  // namespace
}  // namespace kestrune::commands
