/*
 * Builds small folder trees on disk and checks both ways of listing them. list_directory gives
 * full paths in one call, while OpenFolder is opened once and then lists, looks up and opens
 * entries by names relative to it. The list_directory failures are compared as display text that
 * starts with the last path component, the OpenFolder failures as plain errno values.
 */
#include "adapters/list_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.hpp"

namespace kestrune::adapters {
namespace {
namespace fs = std::filesystem;

TEST(ListDirectory, FullPathsOfEveryEntry) {
  test::TempDir dir;
  // The unnamed stream creates an empty file and closes it at the end of the statement.
  std::ofstream(dir.path() / "a.jsonl");
  fs::create_directory(dir.path() / "sub");
  // The link's target does not exist, so the entry must be listed without following it.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries);
  // Sorted here so that the comparison does not depend on the order in which the folder is read.
  std::sort(entries->begin(), entries->end());
  EXPECT_EQ(*entries, (std::vector<fs::path>{dir.path() / "a.jsonl", dir.path() / "dangling",
                                             dir.path() / "sub"}));
  EXPECT_EQ(list_directory(dir.path() / "sub").value(), std::vector<fs::path>{});
}

TEST(ListDirectory, FailureNamesTheFolderOnly) {
  test::TempDir dir;
  auto missing = list_directory(dir.path() / "projects");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("io error on projects: "))
      << missing.error().display();

  std::ofstream(dir.path() / "file");
  auto not_folder = list_directory(dir.path() / "file");
  ASSERT_FALSE(not_folder);
  EXPECT_TRUE(not_folder.error().display().starts_with("io error on file: "));

  if (::geteuid() != 0) {  // root reads any folder
    fs::create_directory(dir.path() / "locked");
    ::chmod((dir.path() / "locked").c_str(), 0);
    // The result is taken while the folder has mode 0, and the mode is put back before the
    // assertions, since a failing ASSERT leaves the test at once.
    auto locked = list_directory(dir.path() / "locked");
    ::chmod((dir.path() / "locked").c_str(), 0700);
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().display().starts_with("io error on locked: "));
  }
}

TEST(OpenFolder, EntriesSortedByNameWithTheirTypes) {
  test::TempDir dir;
  for (const char* name : {"b.jsonl", "a.jsonl", "a", "B", "\xC3\xA9.jsonl", "a b"})
    std::ofstream(dir.path() / name);
  // The loop made "a" a plain file; it becomes a folder here, which puts a folder name before the
  // longer names "a b" and "a.jsonl".
  fs::remove(dir.path() / "a");
  fs::create_directory(dir.path() / "a");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  auto folder = OpenFolder::open(dir.path());
  ASSERT_TRUE(folder);
  auto entries = folder->entries();
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Byte order, as path comparison: upper case first, the two-byte letter last.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a b", "a.jsonl", "b.jsonl", "dangling",
                                             "\xC3\xA9.jsonl"}));
  for (const auto& e : *entries) {
    if (e.type == DT_UNKNOWN) continue;  // some file systems do not tell
    EXPECT_EQ(e.type, e.name == "a" ? DT_DIR : e.name == "dangling" ? DT_LNK : DT_REG) << e.name;
  }

  // Entries are looked at by name, links followed; a second listing sees the same.
  EXPECT_TRUE(folder->stat_entry("a.jsonl").has_value());
  // The listing reports the link itself, but looking it up goes on to the absent target.
  EXPECT_EQ(folder->stat_entry("dangling").error(), ENOENT);
  EXPECT_EQ(folder->entries()->size(), names.size());

  std::ofstream(dir.path() / "a" / "inner");
  auto below = folder->open_below("a");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->entries()->size(), 1u);
  EXPECT_EQ(folder->open_below("a.jsonl").error(), ENOTDIR);
  // A relative path of more than one part is accepted too; here its last part is absent.
  EXPECT_EQ(folder->open_below("a/none").error(), ENOENT);
  EXPECT_EQ(OpenFolder::open(dir.path() / "none").error(), ENOENT);
}

}  // namespace
}  // namespace kestrune::adapters
