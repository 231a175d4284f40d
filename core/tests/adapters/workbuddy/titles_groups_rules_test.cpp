/*
 * Two tables check, without a database, the rules that make a session title or a group name from
 * the texts of one row. title_from_row trims and clips a single text, while group_from_row weighs
 * the fields of a GroupRow in a fixed order and can turn a folder's name down. Each case pairs an
 * input with its expected text, where nullopt means no title or no group.
 */
#include <gtest/gtest.h>

#include "adapters/workbuddy/titles_groups.hpp"

namespace kestrune::adapters::workbuddy {
namespace {

using Text = std::optional<std::string_view>;

TEST(WorkBuddyTitleRule, Table) {
  std::string chinese;
  // The character takes three bytes in UTF-8, so this is 130 characters in 390 bytes. The expected
  // 120 * 3 bytes are its first 120 characters: the clip counts characters, not bytes.
  for (int i = 0; i < 130; ++i) chinese += "题";
  const struct {
    Text title;
    std::optional<std::string> expected;
  } cases[] = {
      {"Plan", "Plan"},
      {"  Notes  ", "Notes"},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
      {std::string_view(chinese), chinese.substr(0, 120 * 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_row(c.title), c.expected);
}

TEST(WorkBuddyGroupRule, Table) {
  // The table takes views of both strings, so they must outlive the loop below.
  const std::string long_name(100, 'g');
  const std::string long_cwd = "C:\\" + long_name;
  // A drive, or a server with its share, is a root and names no group. A leading day is enough to
  // turn a folder down, as in 2024-05-01-notes, but 24-05-01 stays since its year has two digits.
  const struct {
    GroupRow row;
    std::optional<std::string> expected;
  } cases[] = {
      // The space name comes first, then the group title, then the folder.
      {{"  Team A ", "G", "C:\\work\\proj", 0}, "Team A"},
      {{"", "G", "C:\\work\\proj", 0}, "G"},
      {{"  ", "  ", "C:\\work\\proj", 0}, "proj"},
      {{std::nullopt, std::nullopt, "C:\\Users\\u\\my-project", 0}, "my-project"},
      {{"Space", std::nullopt, std::nullopt, 1}, "Space"},  // a playground keeps its space
      {{std::nullopt, std::nullopt, "C:\\Users\\u\\my-project", 1}, std::nullopt},
      {{std::nullopt, std::nullopt, "  /home/u/MyProj/  ", 0}, "MyProj"},
      {{std::nullopt, std::nullopt, "C:/work\\mixed/Seps\\", 0}, "Seps"},
      {{std::nullopt, std::nullopt, "   ", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt, 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "C:\\", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "C:\\work\\..", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "C:\\work\\proj\\.", 0}, "proj"},
      {{std::nullopt, std::nullopt, "C:", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "\\\\server\\share", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "\\\\server\\share\\team", 0}, "team"},
      {{std::nullopt, std::nullopt, "C:\\a\\\u3000", 0}, "a"},
      // Folders named by a day or by a scheduled run are no group.
      {{std::nullopt, std::nullopt, "D:\\runs\\2024-05-01", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "D:\\runs\\2024-05-01-notes", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "D:\\runs\\Automation-Run-7", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "D:\\runs\\2024_05_01", 0}, "2024_05_01"},
      {{std::nullopt, std::nullopt, "D:\\runs\\24-05-01", 0}, "24-05-01"},
      {{std::nullopt, std::nullopt, "D:\\runs\\automation", 0}, "automation"},
      {{std::nullopt, std::nullopt, "D:\\runs\\automation-", 0}, std::nullopt},
      {{std::nullopt, std::nullopt, "D:\\runs\\2024-05-0", 0}, "2024-05-0"},
      // Clipped to 60 characters.
      {{std::string_view(long_name), std::nullopt, std::nullopt, 0}, std::string(60, 'g')},
      {{std::nullopt, std::nullopt, std::string_view(long_cwd), 0}, std::string(60, 'g')},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure prints the folder and the space name, with "-" for an
    // absent one.
    EXPECT_EQ(group_from_row(c.row), c.expected)
        << (c.row.cwd ? *c.row.cwd : "-") << " / " << (c.row.space_name ? *c.row.space_name : "-");
  }
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy
