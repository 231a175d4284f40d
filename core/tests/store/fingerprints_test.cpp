/*
 * Follows the stored record of which kinds and fields each agent's data has shown. The first tests
 * compare two Structures in memory and check the additions and their wording. The later ones write
 * through update_fingerprint into a new cache, where seen grows with each update while the
 * baseline stays until it is acknowledged, and then read the rows back as statuses. The last test
 * counts sources per agent.
 */
#include "store/fingerprints.hpp"

#include <gtest/gtest.h>

#include "model/structure.hpp"
#include "store/schema.hpp"
#include "store/source_summary.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::store {
namespace {

// The fixture texts must be readable: value() throws on an error instead of handing out an empty
// Structure.
Structure parse(std::string_view text) {
  return model::structure_from_json(text).value();
}

db::Connection open_new(const test::TempDir& dir) {
  auto conn = open_cache(dir.path() / "kestrune.db");
  // The ASSERT macros need a function that returns void, so a cache that will not open ends the
  // whole run here.
  if (!conn) std::abort();
  return std::move(*conn);
}

std::vector<FingerprintRow> rows(db::Connection& conn) {
  return load_fingerprint_rows(conn).value();
}

TEST(StructureAdditions, NewKindsNewTablesAndNewFields) {
  Structure baseline = parse(R"({"kinds":["event:a"],"fields":{"event:a":["x"]}})");
  Structure seen = parse(
      R"({"kinds":["event:a","event:b","table:t"],"fields":{"event:a":["x","y"],"event:b":["p"],"table:t":["c"]}})");
  Structure added = structure_additions(seen, baseline);
  // event:a is listed although the baseline has it, because it gained a field, and just the new y
  // appears under it. New kinds bring all their fields.
  EXPECT_EQ(
      model::structure_to_json(added),
      R"({"kinds":["event:a","event:b","table:t"],"fields":{"event:a":["y"],"event:b":["p"],"table:t":["c"]}})");
  // The additions alone cannot tell a new kind from a known one that grew, so the baseline is
  // passed again: event:a is found there and reported by its field y.
  EXPECT_EQ(structure_additions_text(added, baseline),
            (std::vector<std::string>{"新的事件类型：b", "新的数据表：t", "a 多了字段 y"}));
}

TEST(StructureAdditions, TextCases) {
  struct Case {
    std::string name, baseline, seen;
    std::vector<std::string> lines;
  };
  // What makes a kind known is its entry in fields, even an empty list: event:m with [] reports
  // the new field k, whereas event:a with no entry counts as new. Prefixes are dropped from the
  // text, and names come out sorted, so z before y in the input reads y、z.
  std::vector<Case> cases = {
      {"nothing new",
       R"({"kinds":["event:a"],"fields":{"event:a":["x"]}})",
       R"({"kinds":["event:a"],"fields":{"event:a":["x"]}})",
       {}},
      {"a kind known only by its kinds entry is new again",
       R"({"kinds":["event:a"],"fields":{}})",
       R"({"kinds":["event:a"],"fields":{"event:a":["x"]}})",
       {"新的事件类型：a"}},
      {"a kind without prefix counts with the tables",
       R"({})",
       R"({"kinds":["sessions","table:m"]})",
       {"新的数据表：sessions、m"}},
      {"new columns of a known table",
       R"({"kinds":["table:messages"],"fields":{"table:messages":["id"]}})",
       R"({"kinds":["table:messages"],"fields":{"table:messages":["a","b","id"]}})",
       {"messages 多了列 a、b"}},
      {"several of each, kinds in order",
       R"({"kinds":["event:m","event:n"],"fields":{"event:m":[],"event:n":["q"]}})",
       R"({"kinds":["event:m","event:n","event:z","event:y","t"],"fields":{"event:m":["k"],"event:n":["r","q"]}})",
       {"新的事件类型：y、z", "新的数据表：t", "m 多了字段 k", "n 多了字段 r"}},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure, since the cases share one check.
    SCOPED_TRACE(c.name);
    Structure baseline = parse(c.baseline);
    EXPECT_EQ(structure_additions_text(structure_additions(parse(c.seen), baseline), baseline),
              c.lines);
  }
}

TEST(Fingerprint, FirstUpdateGrowthAndAcknowledgement) {
  test::TempDir dir;
  db::Connection conn = open_new(dir);
  Structure first = parse(R"({"kinds":["event:a"],"fields":{"event:a":["x"]}})");

  auto state = update_fingerprint(conn, Agent::WorkBuddy, "1.0", first).value();
  // With no row stored yet, the first Structure serves as both baseline and seen, so there is
  // nothing to report.
  EXPECT_EQ(state.baseline_digest, state.seen_digest);
  EXPECT_EQ(state.seen_digest, model::structure_digest(first));
  EXPECT_TRUE(state.addition_lines.empty());
  auto stored = rows(conn);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].baseline_json, stored[0].seen_json);
  EXPECT_EQ(stored[0].baseline_version, "1.0");
  EXPECT_EQ(stored[0].app_version, "1.0");

  // Growth: the seen Structure gains, the baseline and its version stay.
  Structure second =
      parse(R"({"kinds":["event:a","event:b"],"fields":{"event:a":["y"],"event:b":["p"]}})");
  state = update_fingerprint(conn, Agent::WorkBuddy, "1.1", second).value();
  EXPECT_NE(state.baseline_digest, state.seen_digest);
  EXPECT_EQ(state.baseline_digest, model::structure_digest(first));
  EXPECT_EQ(state.addition_lines, (std::vector<std::string>{"新的事件类型：b", "a 多了字段 y"}));
  stored = rows(conn);
  EXPECT_EQ(stored[0].baseline_json, model::structure_to_json(first));
  // The second Structure lacks x, yet x stays: an update merges into seen and does not replace it.
  EXPECT_EQ(stored[0].seen_json,
            R"({"kinds":["event:a","event:b"],"fields":{"event:a":["x","y"],"event:b":["p"]}})");
  EXPECT_EQ(stored[0].baseline_version, "1.0");
  EXPECT_EQ(stored[0].app_version, "1.1");

  // Statuses are worked out again from the stored rows and must agree with what the update itself
  // returned.
  auto statuses = load_fingerprint_statuses(stored).value();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].agent, Agent::WorkBuddy);
  EXPECT_EQ(statuses[0].addition_lines, state.addition_lines);
  EXPECT_EQ(statuses[0].additions, state.additions);
  EXPECT_EQ(statuses[0].seen_digest, state.seen_digest);
  EXPECT_EQ(statuses[0].updated_at_ms, stored[0].updated_at_ms);

  // Acknowledging copies seen into the baseline, leaves the time alone.
  ASSERT_TRUE(conn.execute("UPDATE fingerprints SET updated_at_ms = 5"));
  ASSERT_TRUE(acknowledge_fingerprint(conn, Agent::WorkBuddy));
  ASSERT_TRUE(acknowledge_fingerprint(conn, Agent::QwenWork));  // no row: nothing happens
  stored = rows(conn);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].baseline_json, stored[0].seen_json);
  // The version moves together with the Structure: the baseline now carries 1.1, the version of
  // the latest update.
  EXPECT_EQ(stored[0].baseline_version, "1.1");
  EXPECT_EQ(stored[0].updated_at_ms, 5);
  statuses = load_fingerprint_statuses(stored).value();
  EXPECT_TRUE(statuses[0].addition_lines.empty());
  EXPECT_TRUE(statuses[0].additions.kinds.empty());
}

TEST(Fingerprint, RowsComeInAgentOrder) {
  test::TempDir dir;
  db::Connection conn = open_new(dir);
  Structure s = parse(R"({"kinds":["k"]})");
  ASSERT_TRUE(update_fingerprint(conn, Agent::WorkBuddy, std::nullopt, s));
  // Added second but expected first, so the order cannot come from the order of insertion.
  ASSERT_TRUE(update_fingerprint(conn, Agent::DoubaoWork, std::nullopt, s));
  auto statuses = load_fingerprint_statuses(rows(conn)).value();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].agent, Agent::DoubaoWork);
  EXPECT_EQ(statuses[1].agent, Agent::WorkBuddy);
  EXPECT_EQ(statuses[1].baseline_version, std::nullopt);
}

TEST(Fingerprint, AnUnreadableStoredTextChangesNothing) {
  test::TempDir dir;
  db::Connection conn = open_new(dir);
  // The baseline text is readable, but seen holds a number where kinds needs a list, so reading
  // this row must fail.
  ASSERT_TRUE(
      conn.execute("INSERT INTO fingerprints VALUES ('workbuddy', NULL, NULL, '{\"kinds\":[]}', "
                   "'{\"kinds\":1}', 7)"));
  auto before = rows(conn);

  auto updated = update_fingerprint(conn, Agent::WorkBuddy, "2", parse(R"({"kinds":["k"]})"));
  ASSERT_FALSE(updated.has_value());
  EXPECT_TRUE(updated.error().display().starts_with("结构指纹读不出来: "))
      << updated.error().display();
  // Comparing whole rows shows that the failed update left the version and the time alone as well
  // as the texts.
  EXPECT_EQ(rows(conn), before);

  auto statuses = load_fingerprint_statuses(before);
  ASSERT_FALSE(statuses.has_value());
  // Updating and loading report the same broken text with the same error.
  EXPECT_EQ(statuses.error(), updated.error());

  std::vector<FingerprintRow> unknown = {{"claude", {}, {}, "{}", "{}", 1}};
  EXPECT_EQ(load_fingerprint_statuses(unknown).error().detail(),
            "column agent holds a value this build does not know");
  // The agent text is matched here in mixed case, and "[]" is accepted as a Structure, unlike the
  // number under kinds above.
  std::vector<FingerprintRow> upper = {{"QwenWork", {}, {}, "{}", "[]", 1}};
  EXPECT_EQ(load_fingerprint_statuses(upper).value()[0].agent, Agent::QwenWork);
}

TEST(SourceSummary, OneEntryPerStoredAgentText) {
  test::TempDir dir;
  db::Connection conn = open_new(dir);
  EXPECT_TRUE(agent_source_summary(conn).value().empty());
  // These inserts name no columns, so the values follow the column order of the table and must
  // change with it. The last value is the parse time: 30 and 50 for one agent give a count of 2
  // and the later time, 50.
  ASSERT_TRUE(conn.execute_batch(R"(
    INSERT INTO sources VALUES ('workbuddy','h1','s','main',1,1,0,NULL,NULL,'{}',NULL,30);
    INSERT INTO sources VALUES ('workbuddy','h2','s','main',1,1,0,NULL,NULL,'{}',NULL,50);
    INSERT INTO sources VALUES ('doubaowork','h3','s','main',1,1,0,NULL,NULL,'{}',NULL,10);
  )"));
  EXPECT_EQ(agent_source_summary(conn).value(),
            (std::vector<AgentSourceSummary>{{"doubaowork", 1, 10}, {"workbuddy", 2, 50}}));
}

}  // namespace
}  // namespace kestrune::store
