#include "adapters/workbuddy/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "adapters/workbuddy/fixture_home.hpp"

namespace kestrune::adapters::workbuddy {
namespace {
namespace fs = std::filesystem;

struct Found {
  std::string path;  // relative to projects/
  model::SessionKind kind;
  std::optional<std::string> parent;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << f.path << " " << model::to_text(f.kind) << " " << f.parent.value_or("-");
}

std::vector<Found> found(const test::WorkBuddyHome& home) {
  auto sources = discover_sessions(home.root());
  EXPECT_TRUE(sources) << sources.error().display();
  std::vector<Found> out;
  if (!sources) return out;
  for (const auto& s : *sources) {
    out.push_back({fs::relative(s.path, home.projects()).string(), s.kind, s.parent_session_id});
    EXPECT_EQ(s.byte_size, fs::file_size(s.path));
  }
  return out;
}

const Found kMain{"alpha/s-main.jsonl", model::SessionKind::Main, std::nullopt};
const Found kAgent{"alpha/s-main/subagents/agent-1.jsonl", model::SessionKind::Subagent, "s-main"};
const Found kBeta{"beta/s-beta.jsonl", model::SessionKind::Main, std::nullopt};
const Found kDeleted{"alpha/s-deleted.jsonl", model::SessionKind::Main, std::nullopt};
const Found kDeletedAgent{"alpha/s-deleted/subagents/agent-1.jsonl", model::SessionKind::Subagent,
                          "s-deleted"};

TEST(WorkBuddyDiscovery, FixtureHome) {
  // Left out: the deleted session and its sub-agent, upper-case and bare
  // extensions, other names, a file directly under projects, a transcript in a
  // folder that is not "subagents". s-beta's deleted_at of 0 is no deletion.
  // Paths compare component by component, so a session's folder sorts before
  // its transcript ("s-main" < "s-main.jsonl").
  test::WorkBuddyHome home;
  EXPECT_EQ(found(home), (std::vector<Found>{kAgent, kMain, kBeta}));
  EXPECT_TRUE(home.no_copies_left());
}

TEST(WorkBuddyDiscovery, DeletedSessionsComeBackWhenTheDatabaseCannotBeRead) {
  const std::vector<Found> all{kDeletedAgent, kDeleted, kAgent, kMain, kBeta};
  {
    test::WorkBuddyHome home;
    fs::remove(home.db());
    EXPECT_EQ(found(home), all);
  }
  {
    test::WorkBuddyHome home;
    fs::remove(home.db());
    std::ofstream(home.db()) << "not a database";
    EXPECT_EQ(found(home), all);
    EXPECT_TRUE(home.no_copies_left());
  }
  {
    test::WorkBuddyHome home;
    fs::remove(home.db());
    test::build_db(home.db(), "CREATE TABLE sessions (id TEXT);");  // no deleted_at
    EXPECT_EQ(found(home), all);
  }
  {
    test::WorkBuddyHome home;
    fs::remove(home.db());
    fs::create_directory(home.db());
    EXPECT_EQ(found(home), all);
    EXPECT_FALSE(fs::exists(home.copy_folder()));
  }
}

TEST(WorkBuddyDiscovery, NoProjectsFolderFindsNothing) {
  test::WorkBuddyHome home;
  fs::remove_all(home.projects());
  EXPECT_EQ(found(home), std::vector<Found>{});
  std::ofstream(home.projects()) << "a file";
  EXPECT_EQ(found(home), std::vector<Found>{});
}

TEST(WorkBuddyDiscovery, ReadsTheWriteAheadLogOfTheDatabase) {
  // A deletion the product has not yet checkpointed lives only in the log.
  test::WorkBuddyHome home;
  auto conn = db::Connection::open(home.db());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                          "UPDATE sessions SET deleted_at = 5 WHERE id = 's-beta';"));
  ASSERT_TRUE(conn->keep_wal_on_close());
  ASSERT_GT(fs::file_size(home.db().string() + "-wal"), 0u);
  EXPECT_EQ(found(home), (std::vector<Found>{kAgent, kMain}));
}

TEST(WorkBuddyDiscovery, UnlistableFolderFailsNamingIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  test::WorkBuddyHome home;
  ::chmod((home.projects() / "beta").c_str(), 0);
  auto sources = discover_sessions(home.root());
  ::chmod((home.projects() / "beta").c_str(), 0755);
  ASSERT_FALSE(sources);
  EXPECT_TRUE(sources.error().display().starts_with("io error on beta: "));
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy
