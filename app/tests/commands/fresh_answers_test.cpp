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

}  // namespace
}  // namespace kestrune::commands
