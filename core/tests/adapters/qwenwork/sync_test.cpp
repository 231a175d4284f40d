// Both adapters end to end, through the registry and the store's writer.

#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include "home_fixture.hpp"
#include "store/schema.hpp"

namespace kestrune::adapters::qwenwork {
namespace {
namespace fs = std::filesystem;
using test::build_database;
using test::read_fixture;
using test::write_file;

// Adds a second agent's data root to the base fixture's temporary home, so one sync can cover both
// agents. The base SetUp points LOCALAPPDATA into the same temporary tree, which is where
// leftover_copies() looks.
class QwenDoubaoSync : public test::QwenHome {
 protected:
  fs::path doubao_root() const { return home() / "Library/Application Support/DoubaoWork"; }

  // Runs one sync of both agents into the given cache. EXPECT is used because the fatal ASSERT
  // macros need a void function; a failed sync gives an empty vector, which the size assertions
  // after the first two calls catch. The agents are listed here in the opposite order to the
  // reports, where QwenWork comes at index 0.
  std::vector<sync::AgentScanReport> sync(db::Connection& cache) {
    sync::SyncOptions options;
    options.agents = {Agent::DoubaoWork, Agent::QwenWork};
    options.roots = {{Agent::QwenWork, root()}, {Agent::DoubaoWork, doubao_root()}};
    auto reports = sync::sync_agent_sources(cache, options, [](const sync::SyncProgress&) {});
    EXPECT_TRUE(reports) << reports.error().display();
    return reports.value_or(std::vector<sync::AgentScanReport>{});
  }

  // Collects the first column of each row as text, with "?" where no text can be read. An error in
  // step() ends the loop just as the last row does, so it shows up as missing rows.
  std::vector<std::string> column(db::Connection& cache, std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = cache.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().display();
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->get_text(0).value_or("?"));
    return out;
  }
};

TEST_F(QwenDoubaoSync, ReportsForBothAndASecondSyncParsesNothing) {
  write_file(projects() / "p/sess-a.jsonl", read_fixture("qwenwork/sess-a.jsonl"));
  write_file(projects() / "p/free.jsonl",
             "{\"type\":\"user\",\"sessionId\":\"free\",\"timestamp\":1700005000000,"
             "\"message\":{\"content\":\"hi\"}}\n");
  build_database(db(), read_fixture("qwenwork/agents.sql"));
  write_file(doubao_root() / "coding/snapshot/run-1.json",
             R"({"execution":{"startedAtMs":1700006000000,"endedAtMs":1700006009000}})");
  // An unclosed object cannot be parsed. The file still counts as discovered, and its name without
  // the extension becomes the label of the failure.
  write_file(doubao_root() / "coding/snapshot/broken.json", "{");

  auto cache = store::open_cache(dir_.path() / "kestrune.db");
  ASSERT_TRUE(cache) << cache.error().display();

  auto first = sync(*cache);
  ASSERT_EQ(first.size(), 2u);
  const auto& qwen = first[0];
  EXPECT_EQ(qwen.agent, Agent::QwenWork);
  EXPECT_TRUE(qwen.implemented);
  EXPECT_TRUE(qwen.root_found);
  EXPECT_EQ(qwen.discovered, 2u);  // the uncovered transcript, then the database
  EXPECT_EQ(qwen.parsed, 2u);
  EXPECT_TRUE(qwen.failures.empty()) << qwen.failures[0].error;
  const auto& doubao = first[1];
  EXPECT_EQ(doubao.agent, Agent::DoubaoWork);
  EXPECT_TRUE(doubao.root_found);
  EXPECT_EQ(doubao.discovered, 2u);
  EXPECT_EQ(doubao.parsed, 1u);
  ASSERT_EQ(doubao.failures.size(), 1u);
  EXPECT_EQ(doubao.failures[0].label, "broken");
  EXPECT_TRUE(doubao.failures[0].error.starts_with("快照读不出来：")) << doubao.failures[0].error;

  EXPECT_EQ(
      column(*cache, "SELECT agent || ':' || session_id FROM sessions ORDER BY agent, session_id"),
      (std::vector<std::string>{"doubaowork:run-1", "qwenwork:free", "qwenwork:sc-b",
                                "qwenwork:sc-c", "qwenwork:sess-a", "qwenwork:sess-d"}));
  EXPECT_EQ(column(*cache, "SELECT CAST(COUNT(*) AS TEXT) FROM turns"),
            std::vector<std::string>{"7"});
  // The query has no DISTINCT, so this also proves one row per agent, although two sources were
  // parsed for the first.
  EXPECT_EQ(column(*cache, "SELECT agent FROM fingerprints ORDER BY agent"),
            (std::vector<std::string>{"doubaowork", "qwenwork"}));
  EXPECT_EQ(leftover_copies(), 0u);

  auto second = sync(*cache);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].parsed, 0u);
  EXPECT_EQ(second[0].unchanged, 2u);
  EXPECT_EQ(second[0].removed, 0u);
  EXPECT_TRUE(second[0].failures.empty());
  EXPECT_EQ(second[1].parsed, 0u);
  // Two snapshots are on disk, but only the one that was parsed before can count as unchanged; the
  // broken one goes to the failures again.
  EXPECT_EQ(second[1].unchanged, 1u);
  EXPECT_EQ(second[1].failures.size(), 1u);  // still unreadable, still reported

  // A change to the covered transcript parses the database again.
  write_file(projects() / "p/sess-a.jsonl", read_fixture("qwenwork/sess-a.jsonl") + "\n");
  // Only the transcript was rewritten, not agents.db, so the one parsed source is the database and
  // the unchanged one is free.jsonl.
  auto third = sync(*cache);
  EXPECT_EQ(third[0].parsed, 1u);
  EXPECT_EQ(third[0].unchanged, 1u);
}

}  // namespace
}  // namespace kestrune::adapters::qwenwork
