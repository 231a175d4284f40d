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
  std::ofstream(dir.path() / "a.jsonl");
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries);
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
    auto locked = list_directory(dir.path() / "locked");
    ::chmod((dir.path() / "locked").c_str(), 0700);
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().display().starts_with("io error on locked: "));
  }
}

}  // namespace
}  // namespace kestrune::adapters
