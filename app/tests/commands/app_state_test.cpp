// The execution pattern every command shares: the state lookup, decoding
// before the lock, the cache lock with its broken mark, the unavailable
// cache, and the pool.

#include "commands/app_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "cache_fixture.hpp"
#include "commands/task.hpp"

namespace kestrune::commands {
namespace {

using test::error;

class AppStateTest : public test::CacheTest {};

TEST_F(AppStateTest, ACallWaitsForAHeldLockThenRuns) {
  auto p = test::make_call("settings");
  {
    auto guard = state_->cache.lock();
    dispatch(std::move(p.call), host_);
    ASSERT_TRUE(test::eventually([&] { return host_->pool().thread_count() == 1; }));
    EXPECT_EQ(p.answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
  EXPECT_EQ(test::await(p.answer), Answer(R"({"show_titles":true})"));
}

TEST_F(AppStateTest, ArgumentErrorsAnswerWhileTheLockIsHeld) {
  const std::string prefix = "invalid args `show` for command `set_show_titles`: ";
  const std::string missing = "command set_show_titles missing required key show";
  const std::vector<std::pair<Arguments, std::string>> cases = {
      {Arguments::json("{}"), missing},
      {Arguments::json(R"({"show":"true"})"), "invalid type: string \"true\", expected a boolean"},
      {Arguments::json(R"({"show":1})"), "invalid type: integer `1`, expected a boolean"},
      {Arguments::json("[true]"), missing},
      {Arguments::bytes("true"),
       "command set_show_titles expected a value for key show but the IPC call used a bytes "
       "payload"},
  };
  auto guard = state_->cache.lock();
  for (const auto& [args, detail] : cases) {
    auto p = test::make_call("set_show_titles", args);
    EXPECT_TRUE(invoke_handler(std::move(p.call), host_));
    EXPECT_EQ(test::await(p.answer), error(prefix + detail)) << args.data;
  }
}

TEST_F(AppStateTest, AThrowingWorkBreaksTheLockForEveryLaterCacheCommand) {
  auto p = test::make_call("boom");
  start_cache_command(
      std::move(p.call), host_, no_arguments,
      [](db::Connection&) -> int { throw std::runtime_error("disk on fire"); },
      [](int) { return json::Json(1); });
  EXPECT_EQ(test::await(p.answer), error("task `boom` stopped abnormally: disk on fire"));
  for (auto [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"settings", "{}"}, {"set_show_titles", R"({"show":false})"}, {"clear_store", "{}"}}) {
    EXPECT_EQ(call(name, args), error("本地库的锁坏了")) << name;
  }
  EXPECT_EQ(call("app_version"), Answer("\"0.1.0\""));
  EXPECT_TRUE(call("coverage").has_value());
  // The broken call changed nothing: the setting is still on.
  EXPECT_EQ(rows("SELECT value FROM settings"), (std::vector<std::string>{"1"}));
}

TEST_F(AppStateTest, AThrowingDecodeOrWriteAnswersAndKeepsTheLockWhole) {
  auto p = test::make_call("odd");
  start_task(std::move(p.call), host_,
             [](Call&, CommandHost&) -> Answer { throw std::runtime_error("no memory"); });
  EXPECT_EQ(test::await(p.answer), error("task `odd` stopped abnormally: no memory"));
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":true})"));
}

TEST_F(AppStateTest, AStoreErrorLeavesTheConnectionUsable) {
  sql("DROP TABLE settings");
  EXPECT_EQ(call("settings"), error("database error: no such table: settings"));
  sql("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":false})"));
  EXPECT_EQ(call("set_show_titles", R"({"show":true})"), Answer(R"({"show_titles":true})"));
}

TEST_F(AppStateTest, QueuedCacheCallsNeverDelayCoverage) {
  std::vector<test::PendingCall> waiting;
  {
    auto guard = state_->cache.lock();
    for (int i = 0; i < 8; ++i) {
      waiting.push_back(test::make_call("settings"));
      dispatch(std::move(waiting.back().call), host_);
    }
    ASSERT_TRUE(test::eventually([&] { return host_->pool().thread_count() == 8; }));
    EXPECT_TRUE(call("coverage").has_value());
    EXPECT_EQ(call("app_version"), Answer("\"0.1.0\""));
  }
  for (auto& w : waiting) EXPECT_EQ(test::await(w.answer), Answer(R"({"show_titles":true})"));
}

TEST_F(AppStateTest, TwoClearStoresBothAnswerNull) {
  auto a = test::make_call("clear_store");
  auto b = test::make_call("clear_store");
  dispatch(std::move(a.call), host_);
  dispatch(std::move(b.call), host_);
  EXPECT_EQ(test::await(a.answer), Answer("null"));
  EXPECT_EQ(test::await(b.answer), Answer("null"));
}

TEST(AppStateShutdown, AShutDownPoolAnswersEachQueuedCallOnce) {
  test::TempDir dir;
  auto state = open_app_state(dir.path() / "kestrune.db");
  auto host = std::make_shared<test::TestHost>(state, 1);
  auto first = test::make_call("settings");
  std::vector<test::PendingCall> queued;
  std::thread stopper;
  {
    auto guard = state->cache.lock();
    dispatch(std::move(first.call), host);
    // Started: its thread has taken it and waits for the lock.
    ASSERT_TRUE(test::eventually([&] { return host->pool().queued_count() == 0; }));
    for (int i = 0; i < 3; ++i) {
      queued.push_back(test::make_call("settings"));
      dispatch(std::move(queued.back().call), host);
    }
    stopper = std::thread([&] { host->pool().shutdown(); });
    for (auto& q : queued) EXPECT_EQ(test::await(q.answer), error("task `settings` was cancelled"));
  }
  stopper.join();
  EXPECT_EQ(test::await(first.answer), Answer(R"({"show_titles":true})"));
  auto late = test::make_call("settings");
  dispatch(std::move(late.call), host);
  EXPECT_EQ(test::await(late.answer), error("task `settings` was cancelled"));
}

TEST(AppStateUnavailable, EveryCacheCommandAnswersTheSetUpText) {
  const std::string text = "找不到用户主目录，无法定位本地数据库";
  auto host = std::make_shared<test::TestHost>(std::make_shared<AppState>(CacheSlot(text)));
  for (auto [name, args] :
       std::vector<std::pair<std::string, std::string>>{{"settings", "{}"},
                                                        {"set_show_titles", R"({"show":true})"},
                                                        {"clear_store", "{}"},
                                                        {"review", R"({"agent":"workbuddy"})"},
                                                        {"status", "{}"},
                                                        {"count", R"({"filter":{}})"}}) {
    auto answer = test::invoke(host, name, args);
    if (answer == error("Command " + name + " not found")) continue;  // not built yet
    EXPECT_EQ(answer, error(text)) << name;
  }
  EXPECT_EQ(test::invoke(host, "app_version"), Answer("\"0.1.0\""));
  EXPECT_TRUE(test::invoke(host, "coverage").has_value());
}

TEST(AppStateMissing, ACacheCommandWithoutStateNamesItself) {
  auto host = std::make_shared<test::TestHost>();
  EXPECT_EQ(test::invoke(host, "settings"), error("state not managed for command `settings`"));
}

TEST(OpenAppState, WithoutAHomeFolderTheSlotHoldsTheText) {
  auto state = open_app_state(std::nullopt, [](std::string_view) { return std::nullopt; });
  auto guard = state->cache.lock();
  ASSERT_NE(guard.unavailable_text(), nullptr);
  EXPECT_EQ(*guard.unavailable_text(), "找不到用户主目录，无法定位本地数据库");
  EXPECT_FALSE(state->scan_busy.load());
}

}  // namespace
}  // namespace kestrune::commands
