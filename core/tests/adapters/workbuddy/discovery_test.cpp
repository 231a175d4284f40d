#include "adapters/workbuddy/discovery.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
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

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "{}\n";
}

// What discovery should find, by its rules alone: every regular
// projects/<p>/<s>.jsonl and projects/<p>/<s>/subagents/<a>.jsonl (links
// followed), in the order of path comparison.
std::vector<Found> by_the_rules(const test::WorkBuddyHome& home) {
  std::vector<fs::path> paths;
  auto is_transcript = [](const fs::path& p) {
    return p.extension() == ".jsonl" && p.filename() != ".jsonl" && fs::is_regular_file(p);
  };
  for (const auto& project : fs::directory_iterator(home.projects())) {
    if (!fs::is_directory(project.path())) continue;
    for (const auto& entry : fs::directory_iterator(project.path())) {
      if (is_transcript(entry.path())) paths.push_back(entry.path());
      const fs::path agents = entry.path() / "subagents";
      if (!fs::is_directory(agents)) continue;
      for (const auto& agent : fs::directory_iterator(agents))
        if (is_transcript(agent.path())) paths.push_back(agent.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Found> out;
  for (const auto& p : paths) {
    bool sub = p.parent_path().filename() == "subagents";
    std::optional<std::string> parent;
    if (sub) parent = p.parent_path().parent_path().filename().string();
    out.push_back({fs::relative(p, home.projects()).string(),
                   sub ? model::SessionKind::Subagent : model::SessionKind::Main, parent});
  }
  return out;
}

TEST(WorkBuddyDiscovery, ManyProjectsInPathOrder) {
  // Project and session names where a folder, a prefix, a separator-like byte
  // and bytes past 0x7f decide the order; enough sessions per project that a
  // project is split into several pieces of work; links followed.
  test::WorkBuddyHome home;
  fs::remove_all(home.projects());
  fs::create_directories(home.projects());
  fs::remove(home.db());  // nothing deleted
  for (const char* project : {"p", "p-", "p.x", "P", "\xC3\xA9", "q"}) {
    const fs::path dir = home.projects() / project;
    for (int i = 0; i < 70; ++i) {
      const std::string s = "s-" + std::to_string(i);
      touch(dir / (s + ".jsonl"));
      if (i % 3 == 0) touch(dir / s / "subagents" / ("agent-" + std::to_string(i) + ".jsonl"));
      if (i % 7 == 0) touch(dir / (s + "-b.jsonl"));
      if (i % 5 == 0) touch(dir / (s + ".json"));
    }
    touch(dir / "x" / "subagents" / "agent-a b.jsonl");
    touch(dir / "x" / "subagents" / "agent-a.jsonl");
    touch(dir / "x" / "other" / "agent-z.jsonl");  // not under subagents
  }
  touch(home.dir() / "outside" / "linked.jsonl");
  touch(home.dir() / "outside-project" / "l-1.jsonl");
  touch(home.dir() / "outside-agents" / "agent-l.jsonl");
  fs::create_symlink(home.dir() / "outside" / "linked.jsonl", home.projects() / "q" / "link.jsonl");
  fs::create_symlink(home.dir() / "gone.jsonl", home.projects() / "q" / "dangling.jsonl");
  fs::create_directory_symlink(home.dir() / "outside-project", home.projects() / "r-linked");
  fs::create_directories(home.projects() / "q" / "s-linked");
  fs::create_directory_symlink(home.dir() / "outside-agents",
                               home.projects() / "q" / "s-linked" / "subagents");

  const std::vector<Found> expected = by_the_rules(home);
  ASSERT_GT(expected.size(), 6u * 80);
  EXPECT_EQ(found(home), expected);
}

TEST(WorkBuddyDiscovery, MoreProjectsThanFilesMayBeOpen) {
  // The walk holds a few folders open at a time, never one per project.
  test::WorkBuddyHome home;
  fs::remove_all(home.projects());
  fs::remove(home.db());
  constexpr int kProjects = 300;
  for (int i = 0; i < kProjects; ++i) {
    const fs::path project = home.projects() / ("p-" + std::to_string(i));
    touch(project / "s.jsonl");
    touch(project / "s" / "subagents" / "agent-1.jsonl");
  }
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto sources = discover_sessions(home.root());
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(sources) << sources.error().display();
  EXPECT_EQ(sources->size(), 2u * kProjects);
}

TEST(WorkBuddyDiscovery, UnlistableSubagentsFolderFailsLockedSessionFolderHidesIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every folder";
  // A session folder that cannot be searched hides its sub-agents, as a
  // failed look at them does; a sub-agents folder that cannot be listed fails
  // the discovery naming it.
  test::WorkBuddyHome home;
  const fs::path session = home.projects() / "alpha" / "s-main";
  ::chmod(session.c_str(), 0);
  auto hidden = discover_sessions(home.root());
  ::chmod(session.c_str(), 0755);
  ASSERT_TRUE(hidden) << hidden.error().display();
  EXPECT_EQ(hidden->size(), 2u);  // s-main.jsonl and s-beta.jsonl

  ::chmod((session / "subagents").c_str(), 0);
  auto locked = discover_sessions(home.root());
  ::chmod((session / "subagents").c_str(), 0755);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().display().starts_with("io error on subagents: "))
      << locked.error().display();
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy
