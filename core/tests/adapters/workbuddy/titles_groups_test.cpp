/*
 * These tests build a small workbuddy.db in a temporary home and check the maps from session id to
 * title and to group that are read from it. The reads work on a copy of the database in a cache
 * folder, which the fixture moves under the temporary folder through LOCALAPPDATA, so a test can
 * look for copies left behind. The free functions session_titles and session_groups are checked
 * first, on good, odd and missing data. The last test then holds a scan of the adapter against
 * them and checks that the scan makes one copy and drops it at its end.
 */
#include "adapters/workbuddy/titles_groups.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "adapters/workbuddy/adapter.hpp"
#include "adapters/workbuddy/fixture_home.hpp"

namespace kestrune::adapters::workbuddy {
namespace {
namespace fs = std::filesystem;

class WorkBuddyTitlesGroups : public ::testing::Test {
 protected:
  // Must stay the first member: the members below take their paths from it, and members are
  // initialized in the order of their declaration.
  kestrune::test::TempDir dir;
  test::ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").string()};
  fs::path root = dir.path() / ".workbuddy";
  fs::path copies = dir.path() / "local" / "com.vornidel.kestrune" / "cache";

  // The folder has to be there before make_db can create a file in it.
  void SetUp() override { fs::create_directories(root); }
  void make_db(const std::string& sql) { test::build_db(root / "workbuddy.db", sql); }
  // Also true when the cache folder was never made, so on its own this does not prove that a copy
  // was taken.
  bool no_copies_left() const { return !fs::exists(copies) || fs::is_empty(copies); }
};

// The session columns have no declared type, so SQLite keeps each value in the storage class it
// was inserted with. The rows with a number as id, title or folder depend on this.
constexpr const char* kSchema =
    "CREATE TABLE spaces (id TEXT, name TEXT);"
    "CREATE TABLE sessions (id, title, custom_title, group_title, cwd, is_playground, space_id,"
    " deleted_at);";

TEST_F(WorkBuddyTitlesGroups, Titles) {
  std::string long_title(150, 't');
  // The custom title of 'hidden' is three spaces: it is chosen over the title and then trims to
  // nothing, so the row gives no entry. Ids and titles that are numbers, and text that is not
  // UTF-8, drop out too. For 'chinese', hex(zeroblob(130)) gives 260 zeros, and each pair becomes
  // one character, 130 in all.
  make_db(
      std::string(kSchema) +
      "INSERT INTO sessions (id, custom_title, title) VALUES"
      " ('plan', 'Plan', 'Untitled'),"
      " ('notes', '', '  Notes  '),"
      " ('hidden', '   ', 'Notes'),"
      " ('none', NULL, NULL),"
      " ('empty', '', ''),"
      " ('long', NULL, '" +
      long_title +
      "'),"
      " ('chinese', NULL, NULL),"
      " (NULL, 'no id', NULL),"
      " (7, 'number id', NULL),"
      " ('number', 42, NULL),"
      " ('bad-utf8', CAST(X'ff41' AS TEXT), NULL),"
      " ('twice', 'first', NULL),"
      " ('twice', 'second', NULL);"
      "UPDATE sessions SET title = replace(hex(zeroblob(130)), '00', '标') WHERE id = 'chinese';");
  std::string chinese;
  for (int i = 0; i < 120; ++i) chinese += "标";
  // Of the two rows with the id 'twice' the later one wins.
  EXPECT_EQ(session_titles(root), (SessionTextMap{{"plan", "Plan"},
                                                  {"notes", "Notes"},
                                                  {"long", std::string(120, 't')},
                                                  {"chinese", chinese},
                                                  {"twice", "second"}}));
  EXPECT_TRUE(no_copies_left());
}

TEST_F(WorkBuddyTitlesGroups, Groups) {
  // A space id without a match in spaces must not lose the session: 'missing-space' falls back to
  // its folder. Its NULL playground flag counts as no playground, whereas a flag stored as text or
  // as a real drops the row.
  make_db(std::string(kSchema) +
          "INSERT INTO spaces VALUES ('sp1', '  Team A '), ('blank', '  ');"
          "INSERT INTO sessions (id, space_id, group_title, cwd, is_playground) VALUES"
          " ('space', 'sp1', 'G', 'C:\\p\\x', 0),"
          " ('blank-space', 'blank', 'G', NULL, 0),"
          " ('missing-space', 'nope', NULL, 'C:\\Users\\u\\my-project', NULL),"
          " ('folder', NULL, NULL, 'C:\\Users\\u\\my-project', 0),"
          " ('playground', NULL, NULL, 'C:\\Users\\u\\my-project', 1),"
          " ('day', NULL, NULL, 'D:\\runs\\2024-05-01', 0),"
          " ('automation', NULL, NULL, 'D:\\runs\\Automation-Run-7', 0),"
          " ('blank-cwd', NULL, NULL, '   ', 0),"
          " ('text-playground', NULL, NULL, 'C:\\p\\x', '1'),"
          " ('real-playground', NULL, NULL, 'C:\\p\\x', 0.5),"
          " (NULL, 'sp1', NULL, NULL, 0),"
          " ('number-cwd', NULL, NULL, 12, 0);");
  // Four of the twelve rows give a group.
  EXPECT_EQ(session_groups(root), (SessionTextMap{{"space", "Team A"},
                                                  {"blank-space", "G"},
                                                  {"missing-space", "my-project"},
                                                  {"folder", "my-project"}}));
  EXPECT_TRUE(no_copies_left());
}

TEST_F(WorkBuddyTitlesGroups, MissingPiecesGiveEmptyMaps) {
  // No database, or a folder in its place: nothing, and no copy is made.
  EXPECT_TRUE(session_titles(root).empty());
  EXPECT_TRUE(session_groups(root).empty());
  fs::create_directory(root / "workbuddy.db");
  EXPECT_TRUE(session_titles(root).empty());
  EXPECT_TRUE(session_groups(root).empty());
  // Stricter than no_copies_left: not even the cache folder may have been made.
  EXPECT_FALSE(fs::exists(copies));
  fs::remove(root / "workbuddy.db");

  // No spaces table: the groups statement does not prepare; titles still work.
  make_db(
      "CREATE TABLE sessions (id, title, custom_title, group_title, cwd, is_playground,"
      " space_id); INSERT INTO sessions (id, title, cwd) VALUES ('a', 'A', 'C:\\p\\x');");
  // This table also lacks deleted_at, which the titles can do without.
  EXPECT_EQ(session_titles(root), (SessionTextMap{{"a", "A"}}));
  EXPECT_TRUE(session_groups(root).empty());
  EXPECT_TRUE(no_copies_left());

  // Not a database at all.
  fs::remove(root / "workbuddy.db");
  std::ofstream(root / "workbuddy.db") << "garbage that is long enough to be read as a header";
  EXPECT_TRUE(session_titles(root).empty());
  EXPECT_TRUE(session_groups(root).empty());
  EXPECT_TRUE(no_copies_left());
}

TEST_F(WorkBuddyTitlesGroups, NoCopyFolderGivesEmptyMaps) {
  make_db(std::string(kSchema) + "INSERT INTO sessions (id, title) VALUES ('a', 'A');");
  // The database is readable and holds a titled row, so the empty maps below come from the copy
  // that cannot be placed.
  test::ScopedEnv no_local{"LOCALAPPDATA", ""};
  test::ScopedEnv no_xdg{"XDG_CACHE_HOME", ""};
  test::ScopedEnv no_home{"HOME", ""};
  EXPECT_TRUE(session_titles(root).empty());
  EXPECT_TRUE(session_groups(root).empty());
}

// A sync's scan reads the deleted sessions, the titles and the groups from one
// copy of workbuddy.db, kept for the scan's length, and gives what the reads
// of their own give.
TEST_F(WorkBuddyTitlesGroups, ScanReadsOneCopy) {
  make_db(std::string(kSchema) +
          "INSERT INTO spaces VALUES ('sp1', 'Team A');"
          "INSERT INTO sessions (id, title, space_id, deleted_at) VALUES"
          " ('kept', 'Kept', 'sp1', NULL), ('gone', 'Gone', 'sp1', 5);");
  fs::create_directories(root / "projects" / "p");
  // The stems match the session ids. Each temporary stream creates an empty file and closes it at
  // once.
  for (const char* name : {"kept.jsonl", "gone.jsonl"})
    std::ofstream(root / "projects" / "p" / name);
  // Gives names and not a count, so that a copy replaced by another one shows as a difference.
  auto copy_names = [&] {
    std::set<std::string> names;
    if (fs::exists(copies))
      for (const auto& entry : fs::directory_iterator(copies))
        if (entry.path().extension() == ".db") names.insert(entry.path().filename().string());
    return names;
  };

  WorkBuddyAdapter adapter;
  // Taken before the scan starts, as the result to compare with. It holds one source for two
  // files, because 'gone' has a deleted_at.
  auto own_sources = adapter.discover_sources(root);
  ASSERT_TRUE(own_sources);
  ASSERT_EQ(own_sources->size(), 1u);
  {
    // The scan owns its copy, so it lives in a block of its own: the copy must be there inside the
    // block and gone after it.
    auto scan = adapter.begin_scan(root);
    auto sources = scan->discover_sources();
    auto made = copy_names();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(sources, own_sources);
    EXPECT_EQ(scan->session_titles(), session_titles(root));
    EXPECT_EQ(scan->session_groups(), session_groups(root));
    // The groups still list the deleted session; only the discovery of sources leaves it out.
    EXPECT_EQ(scan->session_groups(), (SessionTextMap{{"gone", "Team A"}, {"kept", "Team A"}}));
    // The free functions ran in between, so this also shows that they left no copy of their own
    // beside the scan's.
    EXPECT_EQ(copy_names(), made);
  }
  EXPECT_TRUE(no_copies_left());
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy
