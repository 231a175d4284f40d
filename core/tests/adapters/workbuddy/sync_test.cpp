// The WorkBuddy adapter behind the store's synchronisation, on the fixture home.

#include "sync/sync.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/workbuddy/fixture_home.hpp"
#include "store/schema.hpp"

namespace kestrune::adapters::workbuddy {
namespace {
namespace fs = std::filesystem;

// Each test gets a new fixture home and a new cache database inside its folder. home is declared
// before conn because conn's path comes from it, and the reverse order of destruction closes the
// database before home goes away. SetUp turns the storing of titles on, which the expected session
// rows rely on.
class WorkBuddySync : public ::testing::Test {
 protected:
  test::WorkBuddyHome home;
  db::Connection conn = store::open_cache(home.dir() / "cache" / "kestrune.db").value();

  void SetUp() override { ASSERT_TRUE(store::store_show_titles(conn, true)); }

  // Also checks after each run that no copy of workbuddy.db stays behind, so a test that syncs
  // twice checks it twice.
  sync::AgentScanReport sync() {
    sync::SyncOptions options;
    options.agents = {Agent::WorkBuddy};
    auto reports = sync::sync_agent_sources(conn, options, [](const sync::SyncProgress&) {});
    EXPECT_TRUE(reports);
    EXPECT_EQ(reports->size(), 1u);
    EXPECT_TRUE(home.no_copies_left());
    return reports->at(0);
  }

  // One text per row: the statement's first column, a text or an integer.
  std::vector<std::string> rows(std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().display();
    while (stmt && stmt->step().value_or(false)) {
      // An integer column falls through to the second branch and is turned into digits, so a
      // count(*) of 3 compares as "3".
      auto text = stmt->get_text(0);
      out.push_back(text ? *text : std::to_string(stmt->get_i64(0).value()));
    }
    return out;
  }

  // Marks every stored source; a file stored anew loses the mark.
  void mark_sources() { ASSERT_TRUE(conn.execute_batch("UPDATE sources SET parsed_at_ms = 0")); }
  // Meaningful only after mark_sources and another sync: the mark sets parsed_at_ms to 0, so a
  // value other than 0 means the source was stored again.
  std::vector<std::string> reparsed() {
    return rows(
        "SELECT s.session_id FROM sources o JOIN sessions s ON s.agent = o.agent AND"
        " s.source_path_hash = o.path_hash WHERE o.parsed_at_ms != 0 ORDER BY s.session_id");
  }

  std::vector<std::string> sessions() {
    return rows(
        "SELECT printf('%s %s %s [%s] [%s] %d-%d', session_id, kind,"
        " coalesce(parent_session_id, '-'), coalesce(title, '-'), coalesce(group_name, '-'),"
        " started_ms, ended_ms) FROM sessions ORDER BY session_id");
  }

  // Sets access and modification time in whole seconds and leaves the content alone.
  void touch(const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

struct Counts {
  uint64_t discovered, parsed, unchanged, removed;
  bool operator==(const Counts&) const = default;
};

Counts counts(const sync::AgentScanReport& r) {
  EXPECT_TRUE(r.implemented);
  EXPECT_TRUE(r.root_found);
  // The message is built only when the check fails, so at(0) is not reached on an empty list.
  EXPECT_TRUE(r.failures.empty()) << r.failures.at(0).label << ": " << r.failures.at(0).error;
  return {r.discovered, r.parsed, r.unchanged, r.removed};
}

// Sorted by session id like the query in sessions(); later tests pick rows by index, 1 for s-beta
// and 2 for s-main.
const std::vector<std::string> kAllSessions{
    // A sub-agent takes its parent's group; titles come from the transcript
    // first, then from workbuddy.db.
    "agent-1 subagent s-main [-] [Team A] 3100-4000",
    "s-beta main - [Release plan] [beta-proj] 20000-21050",
    "s-main main - [Plan] [Team A] 1000-11000",
};

TEST_F(WorkBuddySync, FillsTheCacheFromTheFixtureHome) {
  EXPECT_EQ(counts(sync()), (Counts{3, 3, 0, 0}));
  EXPECT_EQ(sessions(), kAllSessions);
  EXPECT_EQ(rows("SELECT printf('%s %d', kind, count(*)) FROM sources"
                 " WHERE agent = 'workbuddy' GROUP BY kind ORDER BY kind"),
            (std::vector<std::string>{"main 2", "subagent 1"}));
  // Four turns in all: one each for agent-1 and s-beta and two for s-main. The last has neither
  // input tokens nor cost and is stored all the same.
  EXPECT_EQ(
      rows("SELECT printf('%s %d %s %s %s', s.session_id, t.ordinal,"
           " coalesce(t.input_tokens, '-'), coalesce(t.cost, '-'), coalesce(t.cost_unit, '-'))"
           " FROM turns t JOIN sessions s ON s.id = t.session_rowid"
           " ORDER BY s.session_id, t.ordinal"),
      (std::vector<std::string>{"agent-1 0 50.0 - -", "s-beta 0 300.0 3.0 credit",
                                "s-main 0 300.0 3.5 credit", "s-main 1 - - -"}));
  EXPECT_EQ(rows("SELECT printf('%s %d %d', tool, calls, failures) FROM tool_stats"),
            std::vector<std::string>{"Read 1 0"});
  // Paths are stored only as hashes.
  EXPECT_EQ(rows("SELECT count(*) FROM sources WHERE path_hash LIKE '%/%'"),
            std::vector<std::string>{"0"});
}

TEST_F(WorkBuddySync, SecondSyncChangesNothing) {
  sync();
  mark_sources();
  EXPECT_EQ(counts(sync()), (Counts{3, 0, 3, 0}));
  EXPECT_EQ(reparsed(), std::vector<std::string>{});
  EXPECT_EQ(sessions(), kAllSessions);
}

TEST_F(WorkBuddySync, TouchedFileAloneIsParsedAgain) {
  sync();
  mark_sources();
  // The new time alone causes the parse; the content is the same, so the session rows end up equal
  // to those before.
  touch(home.projects() / "beta" / "s-beta.jsonl", 1'800'000'000);
  EXPECT_EQ(counts(sync()), (Counts{3, 1, 2, 0}));
  EXPECT_EQ(reparsed(), std::vector<std::string>{"s-beta"});
  EXPECT_EQ(sessions(), kAllSessions);
}

TEST_F(WorkBuddySync, DeletedFileLosesItsRows) {
  sync();
  fs::remove(home.projects() / "alpha" / "s-main" / "subagents" / "agent-1.jsonl");
  EXPECT_EQ(counts(sync()), (Counts{2, 0, 2, 1}));
  EXPECT_EQ(sessions(), (std::vector<std::string>{kAllSessions[1], kAllSessions[2]}));
  // Of the four turns, the one of agent-1 is gone.
  EXPECT_EQ(rows("SELECT count(*) FROM turns"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows("SELECT count(*) FROM sources"), std::vector<std::string>{"2"});
}

TEST_F(WorkBuddySync, SessionMarkedDeletedDisappears) {
  sync();
  // build_db runs the statement on the existing database. The transcripts stay on disk, so the
  // rows go only because discovery now leaves both sessions out.
  test::build_db(home.db(), "UPDATE sessions SET deleted_at = 1735689600000 WHERE id = 's-main'");
  // The session and its sub-agent both go.
  EXPECT_EQ(counts(sync()), (Counts{1, 0, 1, 2}));
  EXPECT_EQ(sessions(), std::vector<std::string>{kAllSessions[1]});
  EXPECT_EQ(rows("SELECT count(*) FROM turns"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy
