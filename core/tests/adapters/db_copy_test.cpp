/*
 * Tests the private copy that is made of a product's database before it is read: how the copy is
 * named, which companion files come along, what is cleaned up before and after, and which errors
 * come back. Each test gets its own temporary folder and a made-up environment that points the
 * cache folder into it, so the user's real cache is not touched. The database is plain text here,
 * since these tests compare bytes and names and open nothing with SQLite.
 */
#include "adapters/db_copy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "adapters/list_directory.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::adapters {
namespace {
namespace fs = std::filesystem;

// A name missing from the map is unset, while a name mapped to "" is set but empty. The last test
// depends on that difference.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Moves both the access and the modification time back from the present by the given number of
// seconds.
void set_age(const fs::path& path, int64_t seconds_ago) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Returned as a set, so the order in which the folder is listed does not matter.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  auto entries = list_directory(folder);
  for (const auto& p : entries.value()) names.insert(p.filename().string());
  return names;
}

// The counter of a copy's name "<prefix>-<pid>-<counter>.db".
uint64_t counter_of(const fs::path& copy) {
  std::string stem = copy.stem().string();
  // The prefix holds dashes of its own, so the counter starts after the last one:
  // "workbuddy-titles-812-3" gives 3.
  return std::stoull(stem.substr(stem.rfind('-') + 1));
}

class DbCopyTest : public ::testing::Test {
 protected:
  // Declared first because the members below are initialised from it, in order of declaration.
  test::TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path cache = local / "com.vornidel.kestrune" / "cache";
  platform::EnvLookup env = env_of({{"LOCALAPPDATA", local.string()}});
  fs::path db = dir.path() / "product.db";

  void SetUp() override { write_file(db, "main"); }
};

TEST_F(DbCopyTest, NamesCopiesByPrefixPidAndCounter) {
  write_file(fs::path(db.string() + "-wal"), "log");
  write_file(fs::path(db.string() + "-shm"), "index");
  auto first = copy_source_db(db, "workbuddy-titles", env);
  ASSERT_TRUE(first) << first.error().display();
  auto second = copy_source_db(db, "workbuddy-titles", env);
  ASSERT_TRUE(second);

  const std::string pid = std::to_string(::getpid());
  // Read from the copy instead of taken as 0, because other copies made in the same process may
  // have moved the counter on. Only the step of one between two copies is fixed.
  const uint64_t n = counter_of(first->path());
  EXPECT_EQ(first->path(), cache / ("workbuddy-titles-" + pid + "-" + std::to_string(n) + ".db"));
  EXPECT_EQ(counter_of(second->path()), n + 1);
  EXPECT_EQ(read_file(first->path()), "main");
  EXPECT_EQ(read_file(first->path().string() + "-wal"), "log");
  // The product's index is never copied: SQLite rebuilds it from the log.
  EXPECT_FALSE(fs::exists(first->path().string() + "-shm"));
}

TEST_F(DbCopyTest, WithoutLogCopiesMainFileAlone) {
  auto copy = copy_source_db(db, "qwenwork-agents", env);
  ASSERT_TRUE(copy);
  EXPECT_EQ(read_file(copy->path()), "main");
  EXPECT_FALSE(fs::exists(copy->path().string() + "-wal"));
}

TEST_F(DbCopyTest, StaleLogAndIndexUnderTheNextNameAreRemovedFirst) {
  // A crashed run of a process with the same pid leaves these behind; the log
  // would otherwise be applied to the fresh copy.
  fs::path probe = copy_source_db(db, "workbuddy-deleted", env)->path();
  // The probe's copy was a temporary and went at the end of its statement; only its number
  // matters. If that was 4, the next copy takes 5, and the stale files are planted under that
  // name.
  const std::string next =
      fmt::format("workbuddy-deleted-{}-{}.db", ::getpid(), counter_of(probe) + 1);
  write_file(cache / (next + "-wal"), "stale log");
  write_file(cache / (next + "-shm"), "stale index");

  auto copy = copy_source_db(db, "workbuddy-deleted", env);
  ASSERT_TRUE(copy);
  // Without this match the two checks below would look beside the planted files and prove nothing.
  ASSERT_EQ(copy->path().filename(), next);
  EXPECT_FALSE(fs::exists(copy->path().string() + "-wal"));
  EXPECT_FALSE(fs::exists(copy->path().string() + "-shm"));
}

TEST_F(DbCopyTest, PrunesDayOldCopiesOfTheSamePrefixOnly) {
  // No copy has been made yet in this test, so the folder may not exist.
  fs::create_directories(cache);
  const std::map<std::string, int64_t> ages = {
      {"workbuddy-titles-1-0.db", 2 * 86400},      // stale: goes
      {"workbuddy-titles-1-0.db-wal", 2 * 86400},  // its log: goes
      {"workbuddy-titles-1-1.db", 3600},           // an hour old: stays
      {"workbuddy-groups-1-0.db", 2 * 86400},      // another prefix: stays
      {"workbuddy-titlesX-1-0.db", 2 * 86400},     // the prefix must end in "-": stays
  };
  for (const auto& [name, age] : ages) {
    write_file(cache / name, "old");
    // Comes after the write, which sets the modification time to now.
    set_age(cache / name, age);
  }
  auto copy = copy_source_db(db, "workbuddy-titles", env);
  ASSERT_TRUE(copy);
  EXPECT_EQ(names_in(cache),
            (std::set<std::string>{"workbuddy-titles-1-1.db", "workbuddy-groups-1-0.db",
                                   "workbuddy-titlesX-1-0.db", copy->path().filename().string()}));
}

TEST_F(DbCopyTest, CopyAndCompanionsGoWithTheGuard) {
  write_file(fs::path(db.string() + "-wal"), "log");
  fs::path path;
  {
    auto copy = copy_source_db(db, "workbuddy-groups", env);
    ASSERT_TRUE(copy);
    path = copy->path();
    // Opening the copy creates its index; it must go too.
    write_file(fs::path(path.string() + "-shm"), "index");
    SourceDbCopy moved = std::move(*copy);
    // The emptied guard names no file, so of the two guards that end with this block only `moved`
    // has something to delete.
    EXPECT_TRUE(copy->path().empty());
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_TRUE(names_in(cache).empty());
}

TEST_F(DbCopyTest, FailedCopyNamesTheDatabaseAndLeavesNothing) {
  auto copy = copy_source_db(dir.path() / "missing.db", "workbuddy-titles", env);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().kind(), model::CoreError::Kind::Io);
  // The message carries the file's name alone, without its folder.
  EXPECT_TRUE(copy.error().display().starts_with("io error on missing.db: "))
      << copy.error().display();
  EXPECT_TRUE(names_in(cache).empty());
}

TEST_F(DbCopyTest, CopyFolderThatCannotBeMadeIsAnErrorOnCache) {
  // A regular file stands where the local folder should be. Nothing can be created below it,
  // whatever rights the user has, so the failure is certain.
  write_file(dir.path() / "file", "");
  auto copy = copy_source_db(db, "workbuddy-titles",
                             env_of({{"LOCALAPPDATA", (dir.path() / "file").string()}}));
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().display().starts_with("io error on cache: ")) << copy.error().display();
}

TEST_F(DbCopyTest, EmptyLocalAppDataCountsAsUnset) {
  // Never the current folder: the copies hold the user's conversations.
  auto xdg = dir.path() / "xdg";
  auto copy = copy_source_db(db, "workbuddy-titles",
                             env_of({{"LOCALAPPDATA", ""}, {"XDG_CACHE_HOME", xdg.string()}}));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->path().parent_path(), xdg / "com.vornidel.kestrune" / "cache");

  // With no other variable in the lookup there is no folder to fall back on, and the copy is
  // refused.
  auto none = copy_source_db(db, "workbuddy-titles", env_of({{"LOCALAPPDATA", ""}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), model::CoreError::text("找不到可以放数据库副本的缓存目录"));
}

}  // namespace
}  // namespace kestrune::adapters
