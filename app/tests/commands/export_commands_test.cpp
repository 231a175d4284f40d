/*
 * Runs the export commands against a cache filled from golden SQL and compares each answer with
 * its report file byte for byte. The answered text is then handed to `save_export`, and the file
 * at the path it returns is read back and compared again. `SetUp` fixes the time zone and the home
 * folder before it loads the SQL, and `TearDown` puts the environment back, because both are
 * process-wide. The remaining tests compare whole error texts for bad arguments, unknown turn ids
 * and a value the store can't read.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "cache_fixture.hpp"
#include "json/write.hpp"
#include "support/read_file.hpp"

namespace kestrune::commands {
namespace {

using test::error;
namespace fs = std::filesystem;

using kestrune::test::read_file;

std::string golden(const std::string& name) {
  return read_file(fs::path(KESTRUNE_FIXTURES) / "reports" / name);
}

// The text a JSON string answer holds.
std::string answered_text(const Answer& a) {
  // A failed or non-string answer is recorded as a test failure and gives an empty string, so the
  // caller runs on and its own comparison fails too instead of the parse throwing on a missing
  // value.
  EXPECT_TRUE(a) << a.error();
  if (!a) return {};
  auto j = json::Json::parse(*a);
  EXPECT_TRUE(j.is_string()) << *a;
  return j.is_string() ? j.get<std::string>() : std::string();
}

// The golden cache, in the zone the golden files were written in, with the
// home folder in the test's folder.
class ExportCommands : public test::CacheTest {
 protected:
  void SetUp() override {
    // The old values are copied before anything is overwritten. A variable that was not set gets
    // no entry in `saved_`.
    for (const char* name : {"TZ", "HOME", "USERPROFILE"}) {
      if (const char* v = getenv(name)) saved_.emplace_back(name, v);
    }
    // POSIX counts the offset westward, so `CST-8` means eight hours ahead of UTC, with no
    // daylight saving. The rule stands in the value itself and needs no zone database.
    setenv("TZ", "CST-8", 1);
    setenv("HOME", home().c_str(), 1);
    unsetenv("USERPROFILE");
    sql(golden("cache.sql"));
  }
  void TearDown() override {
    // Everything is unset first and only the saved values are set again, so a variable that was
    // absent before the test is absent after it.
    for (const char* name : {"TZ", "HOME", "USERPROFILE"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  fs::path home() const { return dir_.path() / "home"; }

  std::vector<std::pair<std::string, std::string>> saved_;
};

// The `{"csv":null}` case shows that a format may also come as a map with one key, and that it
// answers the same report as the plain string would.
TEST_F(ExportCommands, AnswersEqualTheGoldenFilesAndSaveThemByteForByte) {
  struct Case {
    std::string command;
    std::string args;
    std::string file;
  } cases[] = {
      {"export_turn", R"({"id":11,"format":"markdown"})", "turn-workbuddy.md"},
      {"export_turn", R"({"id":11,"format":"csv"})", "turn-workbuddy.csv"},
      {"export_turn", R"({"id":21,"format":"markdown"})", "turn-qwenwork.md"},
      {"export_turn", R"({"id":21,"format":{"csv":null}})", "turn-qwenwork.csv"},
      {"export_turn", R"({"id":31,"format":"markdown"})", "turn-doubaowork.md"},
      {"export_turn", R"({"id":31,"format":"csv"})", "turn-doubaowork.csv"},
      {"export_overview", R"({"filter":{"kinds":["main","subagent"]},"format":"markdown"})",
       "overview.md"},
      {"export_overview", R"({"filter":{"kinds":["main","subagent"]},"format":"csv"})",
       "overview.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = answered_text(call(c.command, c.args));
    EXPECT_EQ(text, golden(c.file));
    // What is saved is the answered text, not the golden file, so the last comparison covers the
    // whole way from the report to the disk.
    json::Json save{{"filename", c.file}, {"content", text}};
    std::string path = answered_text(call("save_export", json::dump(save)));
    EXPECT_EQ(path, (home() / "Downloads" / c.file).string());
    EXPECT_EQ(read_file(path), golden(c.file));
  }
}

TEST_F(ExportCommands, AnEmptySelectionIsStillAReport) {
  // Agent and time window together select nothing, yet the answer is a full report with its title
  // and a row of zeros, not an error.
  std::string md = answered_text(
      call("export_overview", R"({"filter":{"agents":["qwenwork"],"since_ms":0,"until_ms":1},)"
                              R"("format":"markdown"})"));
  EXPECT_TRUE(md.starts_with("# kestrune 概览报告\n\n")) << md;
  EXPECT_NE(md.find("| 会话 / 轮次 | 0 会话 / 0 轮 | — |"), std::string::npos) << md;
  std::string csv = answered_text(call("export_overview", R"({"filter":{},"format":"csv"})"));
  // The three leading bytes are the UTF-8 byte order mark, which must come before the header row.
  // `\xBF` may stand directly before the Chinese text because the escape ends at the first
  // character that is not a hex digit.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF分区,名称,数值1,数值2,数值3,数值4,来源\n")) << csv;
}

// Format names match exactly: neither case nor a leading space is forgiven. Ids 0 and -7 decode
// well as integers, so they get past the arguments and fail only at the lookup.
TEST_F(ExportCommands, ArgumentsAreDecodedInOrderAndFormatsExactly) {
  const std::string fmt_turn = "invalid args `format` for command `export_turn`: ";
  struct Case {
    std::string command;
    std::string args;
    Answer answer;
  } cases[] = {
      {"export_turn", R"({"id":11,"format":"Markdown"})",
       error(fmt_turn + "unknown variant `Markdown`, expected `markdown` or `csv`")},
      {"export_turn", R"({"id":11,"format":"CSV"})",
       error(fmt_turn + "unknown variant `CSV`, expected `markdown` or `csv`")},
      {"export_turn", R"({"id":11,"format":" csv"})",
       error(fmt_turn + "unknown variant ` csv`, expected `markdown` or `csv`")},
      {"export_turn", R"({"id":11,"format":{}})",
       error(fmt_turn + "invalid value: map, expected map with a single key")},
      {"export_turn", R"({"id":11,"format":1})",
       error(fmt_turn + "invalid type: integer `1`, expected string or map")},
      {"export_turn", R"({"id":11})",
       error(fmt_turn + "command export_turn missing required key format")},
      // With both wrong, the first argument answers.
      {"export_turn", R"({"id":1.5,"format":"md"})",
       error("invalid args `id` for command `export_turn`: invalid type: floating point `1.5`, "
             "expected i64")},
      {"export_overview", R"({"filter":7,"format":"md"})",
       error("invalid args `filter` for command `export_overview`: invalid type: integer `7`, "
             "expected struct TurnFilter")},
      {"export_overview", R"({"filter":{},"format":"md"})",
       error("invalid args `format` for command `export_overview`: unknown variant `md`, "
             "expected `markdown` or `csv`")},
      {"export_turn", R"({"id":-7,"format":"csv"})", error("没有编号为 -7 的轮次")},
      {"export_turn", R"({"id":0,"format":"markdown"})", error("没有编号为 0 的轮次")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.args;
}

TEST_F(ExportCommands, AStoreFailureIsAnsweredAsItsText) {
  // One row with an unknown `split` fails the export of that turn and also the overview that
  // covers it; the row is not skipped.
  sql("UPDATE turns SET split = 'sometimes' WHERE id = 11");
  EXPECT_EQ(call("export_turn", R"({"id":11,"format":"csv"})"),
            error("database error: column split holds a value this build does not know"));
  EXPECT_EQ(call("export_overview", R"({"filter":{},"format":"csv"})"),
            error("database error: column split holds a value this build does not know"));
}

}  // namespace
}  // namespace kestrune::commands
