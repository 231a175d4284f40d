#include <gtest/gtest.h>

#include "cache_fixture.hpp"

namespace kestrune::commands {
namespace {

using test::error;
using Rows = std::vector<std::string>;

class SettingsCommands : public test::CacheTest {
 protected:
  void SetUp() override {
    add_source("workbuddy", "h1");
    add_source("qwenwork", "h1");
    add_turn(add_session("workbuddy", "h1", "s1", "main", "first"), 0, 100);
    add_session("qwenwork", "h1", "s2", "main", "second");
  }
};

TEST_F(SettingsCommands, ANewCacheKeepsTitles) {
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":true})"));
}

TEST_F(SettingsCommands, TheStoredTextDecides) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},  {"true", true}, {"TRUE", false}, {"yes", false},
      {"2", false}, {" 1", false},  {"0", false}};
  for (const auto& [text, on] : cases) {
    sql("UPDATE settings SET value = '" + text + "'");
    EXPECT_EQ(call("settings"), Answer(on ? R"({"show_titles":true})" : R"({"show_titles":false})"))
        << text;
  }
  sql("DELETE FROM settings");
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":false})"));
}

TEST_F(SettingsCommands, TurningTitlesOffClearsEveryTitleAndOnRestoresNone) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("set_show_titles", R"({"show":false})"), Answer(R"({"show_titles":false})"));
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'show_titles'"), Rows{"0"});
    EXPECT_EQ(rows("SELECT title FROM sessions"), (Rows{"NULL", "NULL"}));
  }
  EXPECT_EQ(call("set_show_titles", R"({"show":true})"), Answer(R"({"show_titles":true})"));
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'show_titles'"), Rows{"1"});
  EXPECT_EQ(rows("SELECT title FROM sessions"), (Rows{"NULL", "NULL"}));
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":true})"));
}

TEST_F(SettingsCommands, AFailingClearOfTitlesChangesNothing) {
  sql("CREATE TRIGGER no_clearing BEFORE UPDATE OF title ON sessions "
      "BEGIN SELECT RAISE(ABORT, 'titles are kept'); END");
  EXPECT_EQ(call("set_show_titles", R"({"show":false})"), error("database error: titles are kept"));
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'show_titles'"), Rows{"1"});
  EXPECT_EQ(rows("SELECT title FROM sessions ORDER BY id"), (Rows{"first", "second"}));
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":true})"));
}

TEST_F(SettingsCommands, ABadShowChangesNothing) {
  EXPECT_EQ(call("set_show_titles", R"({"show":1})"),
            error("invalid args `show` for command `set_show_titles`: invalid type: integer `1`, "
                  "expected a boolean"));
  EXPECT_EQ(call("set_show_titles", "{}"),
            error("invalid args `show` for command `set_show_titles`: command set_show_titles "
                  "missing required key show"));
  EXPECT_EQ(test::invoke_bytes(host_, "set_show_titles"),
            error("invalid args `show` for command `set_show_titles`: command set_show_titles "
                  "expected a value for key show but the IPC call used a bytes payload"));
  EXPECT_EQ(rows("SELECT title FROM sessions ORDER BY id"), (Rows{"first", "second"}));
  EXPECT_EQ(rows("SELECT value FROM settings"), Rows{"1"});
}

TEST_F(SettingsCommands, ClearStoreEmptiesParsedDataAndKeepsSettingAndLabels) {
  sql("INSERT INTO fingerprints VALUES ('workbuddy', NULL, NULL, '{}', '{}', 1);"
      "INSERT INTO benchmarks VALUES ('workbuddy', 's1', 0, 100, 'L', 1);"
      "UPDATE settings SET value = '0'");
  Answer labels = call("benchmark_labels");
  ASSERT_TRUE(labels.has_value()) << labels.error();
  EXPECT_NE(labels->find("\"L\""), std::string::npos) << *labels;
  EXPECT_EQ(call("clear_store"), Answer("null"));
  EXPECT_EQ(call("benchmark_labels"), labels);
  for (auto table : {"sources", "sessions", "turns", "fingerprints"})
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + table), Rows{"0"}) << table;
  EXPECT_EQ(rows("SELECT label FROM benchmarks"), Rows{"L"});
  EXPECT_EQ(call("settings"), Answer(R"({"show_titles":false})"));
  // An empty cache clears again.
  EXPECT_EQ(call("clear_store"), Answer("null"));
}

TEST_F(SettingsCommands, AHalfDoneClearIsCompletedByARepeat) {
  sql("INSERT INTO fingerprints VALUES ('workbuddy', NULL, NULL, '{}', '{}', 1);"
      "CREATE TRIGGER keep_prints BEFORE DELETE ON fingerprints "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(call("clear_store"), error("database error: kept"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sessions"), Rows{"0"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM fingerprints"), Rows{"1"});
  sql("DROP TRIGGER keep_prints");
  EXPECT_EQ(call("clear_store"), Answer("null"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM fingerprints"), Rows{"0"});
}

}  // namespace
}  // namespace kestrune::commands
