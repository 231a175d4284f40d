/*
 * Checks the WorkBuddy adapter through its public calls: its place in the registry, the paths it
 * derives from the environment, and one pass over the fixture home. That pass goes from root_dir
 * to discover_sources to parse_source, then reads titles and groups from the same root. The
 * fixture object redirects USERPROFILE while it lives, so it must exist before root_dir is called.
 */
#include "adapters/workbuddy/adapter.hpp"

#include <gtest/gtest.h>

#include "adapters/registry.hpp"
#include "adapters/workbuddy/fixture_home.hpp"

namespace kestrune::adapters::workbuddy {
namespace {
namespace fs = std::filesystem;

TEST(WorkBuddyAdapter, IsSlotZeroOfTheRegistry) {
  const SourceAdapter& adapter = adapter_for(Agent::WorkBuddy);
  EXPECT_EQ(&adapter, registry()[0]);
  EXPECT_NE(dynamic_cast<const WorkBuddyAdapter*>(&adapter), nullptr);
  EXPECT_EQ(adapter.agent(), Agent::WorkBuddy);
  EXPECT_TRUE(adapter.implemented());
  EXPECT_EQ(adapter.app_version(), std::nullopt);
  EXPECT_EQ(agent_name(Agent::WorkBuddy), "workbuddy");
}

TEST(WorkBuddyAdapter, RootAndWatchPaths) {
  const WorkBuddyAdapter adapter;
  {
    test::ScopedEnv profile("USERPROFILE", "/users/u");
    EXPECT_EQ(adapter.root_dir(), fs::path("/users/u/.workbuddy"));
  }
  {
    test::ScopedEnv profile("USERPROFILE", "");
    // Both variables are emptied, so neither can supply a root; ScopedEnv puts the old values back
    // when the block ends.
    test::ScopedEnv home("HOME", "");
    EXPECT_EQ(adapter.root_dir(), std::nullopt);
  }
  EXPECT_EQ(adapter.watch_paths("/r"),
            (std::vector<fs::path>{"/r/projects", "/r/workbuddy.db", "/r/workbuddy.db-wal"}));
}

TEST(WorkBuddyAdapter, ReadsTheFixtureHome) {
  test::WorkBuddyHome home;
  const WorkBuddyAdapter adapter;
  ASSERT_EQ(adapter.root_dir(), home.root());
  auto sources = adapter.discover_sources(home.root());
  ASSERT_TRUE(sources);
  // Two main sessions and one sub-agent. The sub-agent comes first, because the folder s-main
  // sorts before s-main.jsonl.
  ASSERT_EQ(sources->size(), 3u);

  // The parse carries the discovered kind and parent into its one session.
  auto parsed = adapter.parse_source((*sources)[0], home.root(), true);
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->sessions.size(), 1u);
  EXPECT_EQ(parsed->sessions[0].session_id, "agent-1");
  EXPECT_EQ(parsed->sessions[0].kind, model::SessionKind::Subagent);
  EXPECT_EQ(parsed->sessions[0].parent_session_id, "s-main");

  // s-deleted is in both maps although discovery leaves its transcript out.
  EXPECT_EQ(adapter.session_titles(home.root()),
            (SessionTextMap{{"s-main", "Plan"}, {"s-beta", "DB title"}, {"s-deleted", "Gone"}}));
  EXPECT_EQ(adapter.session_groups(home.root()),
            (SessionTextMap{{"s-main", "Team A"}, {"s-beta", "beta-proj"}, {"s-deleted", "G"}}));
  EXPECT_TRUE(home.no_copies_left());
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy
