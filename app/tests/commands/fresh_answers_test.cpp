// The answers over many turns come from a model kept in memory: after each
// write a command makes (scan, the background pass, a label, the titles
// setting, clear_store) the next answer shows it.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "commands/autosync.hpp"
#include "scan_home.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;

class FreshAnswers : public ::testing::Test {
 protected:
  test::ScanHome home;
  std::shared_ptr<AppState> state = home.open_state();
  std::shared_ptr<test::TestHost> host = std::make_shared<test::TestHost>(state);

  std::string answer(std::string name, std::string args) {
    auto a = test::invoke(host, std::move(name), std::move(args));
    EXPECT_TRUE(a) << a.error();
    return a.value_or("");
  }
  // One number of the overview of every turn.
  int64_t overview_turns() {
    std::smatch m;
    const std::string text = answer("overview", R"({"filter":{}})");
    EXPECT_TRUE(std::regex_search(text, m, std::regex(R"("turns":([0-9]+))"))) << text;
    return m.empty() ? -1 : std::stoll(m[1]);
  }
  std::string tasks() { return answer("tasks", R"({"filter":{},"limit":200})"); }
  // The row id of the first task listed.
  int64_t first_task() {
    std::smatch m;
    const std::string text = tasks();
    EXPECT_TRUE(std::regex_search(text, m, std::regex(R"("session_rowid":([0-9]+))"))) << text;
    return m.empty() ? -1 : std::stoll(m[1]);
  }
};

TEST_F(FreshAnswers, EachWriteShowsInTheNextAnswer) {
  EXPECT_EQ(overview_turns(), 0);
  EXPECT_EQ(tasks(), "[]");

  // scan
  ASSERT_TRUE(test::invoke(host, "scan", R"({"force":false})"));
  const int64_t scanned = overview_turns();
  EXPECT_GT(scanned, 0);
  EXPECT_EQ(answer("count", R"({"filter":{}})"), std::to_string(scanned));

  // the background pass, after a transcript went away
  fs::remove(home.projects() / "beta" / "s-beta.jsonl");
  EXPECT_EQ(run_autosync_pass(*host, *state, adapters::registry()), PassOutcome::Updated);
  const int64_t passed = overview_turns();
  EXPECT_LT(passed, scanned);
  EXPECT_EQ(answer("count", R"({"filter":{}})"), std::to_string(passed));

  // a label
  const int64_t task = first_task();
  ASSERT_GT(task, 0);
  EXPECT_EQ(tasks().find("\"benchmark_label\":\"fresh\""), std::string::npos);
  ASSERT_TRUE(test::invoke(host, "set_task_benchmark",
                           fmt::format(R"({{"sessionRowid":{},"label":"fresh"}})", task)));
  EXPECT_NE(tasks().find("\"benchmark_label\":\"fresh\""), std::string::npos);

  // the titles setting
  const std::regex any_title(R"("title":")");
  EXPECT_TRUE(std::regex_search(tasks(), any_title));
  ASSERT_TRUE(test::invoke(host, "set_show_titles", R"({"show":false})"));
  EXPECT_FALSE(std::regex_search(tasks(), any_title));

  // clear_store
  ASSERT_TRUE(test::invoke(host, "clear_store"));
  EXPECT_EQ(overview_turns(), 0);
  EXPECT_EQ(tasks(), "[]");
}

// count and status keep their answers with the model once one is there:
// each write still shows in the next answer, whether it came from a kept one
// or not.
TEST_F(FreshAnswers, KeptCountsAndStatusFollowEachWrite) {
  auto status_number = [&](const char* key) {
    std::smatch m;
    const std::string text = answer("status", "{}");
    EXPECT_TRUE(std::regex_search(text, m, std::regex(std::string("\"") + key + R"(":([0-9]+))")))
        << text;
    return m.empty() ? -1 : std::stoll(m[1]);
  };
  const std::string all = R"({"filter":{}})";
  ASSERT_TRUE(test::invoke(host, "scan", R"({"force":false})"));
  const int64_t turns = overview_turns();  // the model is there from here on
  const int64_t status_turns = status_number("turns");
  const int64_t sources = status_number("sources");
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(answer("count", all), std::to_string(turns));
    EXPECT_EQ(status_number("turns"), status_turns);
  }

  fs::remove(home.projects() / "beta" / "s-beta.jsonl");
  EXPECT_EQ(run_autosync_pass(*host, *state, adapters::registry()), PassOutcome::Updated);
  // Asked before anything builds a new model: the kept answers are the old
  // data's.
  EXPECT_LT(status_number("turns"), status_turns);
  EXPECT_EQ(status_number("sources"), sources - 1);
  const std::string counted = answer("count", all);
  const int64_t left = overview_turns();
  EXPECT_LT(left, turns);
  EXPECT_EQ(counted, std::to_string(left));

  ASSERT_TRUE(test::invoke(host, "clear_store"));
  EXPECT_EQ(answer("count", all), "0");
  EXPECT_EQ(status_number("turns"), 0);
  EXPECT_EQ(status_number("sources"), 0);
  EXPECT_EQ(overview_turns(), 0);
}

}  // namespace
}  // namespace kestrune::commands
