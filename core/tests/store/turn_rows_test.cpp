/*
 * Tests how stored turns become TurnRow values: the mapping of columns, selection and order,
 * statistics, benchmark labels and the refusal of unknown stored texts. A test writes a source,
 * then its session, then the turns, as each names the one before; it may adjust them with SQL and
 * then reads them back. Most reads go through list_turns of the reference reader, which maps rows
 * and loads statistics with the store's own functions, and one test also reads through
 * load_turn_detail.
 */
#include "store/turn_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "store/reader_cache.hpp"
#include "store/turn_detail.hpp"
#include "support/reference_turns.hpp"

namespace kestrune::store {
namespace {

using model::Agent;
using model::DurationSource;
using model::SessionKind;
using reference::list_turns;

class TurnRows : public test::ReaderCache {
 protected:
  // A failed read is reported and becomes an empty list, so the caller can still make its
  // comparisons.
  std::vector<TurnRow> list(const TurnFilter& f) {
    auto rows = list_turns(conn(), f);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows.value_or(std::vector<TurnRow>{});
  }
  static std::vector<int64_t> ids(const std::vector<TurnRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
};

TEST_F(TurnRows, MapsEveryColumn) {
  source("f1", 777, "qwenwork");
  // The agent has to be the same as the source's, because a foreign key ties the two.
  int64_t s = session({.agent = "qwenwork", .session_id = "S", .source = "f1", .title = "标题"});
  sql("UPDATE sessions SET group_name = 'g', workspace_hash = 'w' WHERE id = " + std::to_string(s));
  int64_t t = turn({.session_rowid = s, .ordinal = 4, .started_ms = 100});
  // The doubled braces are fmt escapes; the stored text is {"total_tokens":12.0}.
  sql(fmt::format(
      "UPDATE turns SET marker_ms = 105, end_reason = 'done', input_tokens = 1.5, cost = 3, "
      "cost_unit = 'USD', reported_ms = 9, context_json = '{{\"total_tokens\":12.0}}' "
      "WHERE id = {}",
      t));
  auto rows = list({.agents = {Agent::QwenWork}});
  ASSERT_EQ(rows.size(), 1u);
  const TurnRow& r = rows[0];
  EXPECT_EQ(r.id, t);
  EXPECT_EQ(r.session_rowid, s);
  EXPECT_EQ(r.session_id, "S");
  EXPECT_EQ(r.session_kind, SessionKind::Main);
  EXPECT_EQ(r.session_title, "标题");
  EXPECT_EQ(r.session_group, "g");
  EXPECT_EQ(r.benchmark_label, std::nullopt);
  EXPECT_EQ(r.agent, Agent::QwenWork);
  EXPECT_EQ(r.workspace_hash, "w");
  EXPECT_EQ(r.source_mtime_ms, 777);
  // What the UPDATE leaves alone, such as the end at 110 and the measures 1 to 9, comes from the
  // row turn() inserts. Each measure has a number of its own, so two swapped columns would show.
  model::Turn want;
  want.ordinal = 4;
  want.started_ms = 100;
  want.ended_ms = 110;
  want.marker_ms = 105;
  want.end_reason = "done";
  want.measures.model_ms = 1;
  want.measures.tool_ms = 2;
  want.measures.interaction_ms = 3;
  want.measures.other_ms = 4;
  want.measures.step_count = 5;
  want.measures.steps_with_usage = 6;
  want.measures.tool_call_count = 7;
  want.measures.tool_fail_count = 8;
  want.measures.model_error_count = 9;
  want.usage.input_tokens = 1.5;
  want.usage.cost = 3.0;  // stored as the integer 3
  want.usage.cost_unit = "USD";
  want.context.emplace().total_tokens = 12.0;
  want.reported_ms = 9;
  // Both fields use one enum but are read from separate columns; the different values show that
  // neither is filled from the other.
  want.duration_source = DurationSource::Reported;
  want.split = DurationSource::Inferred;
  EXPECT_EQ(r.turn, want);
}

TEST_F(TurnRows, WindowKeepsSinceAndDropsUntilAndOrdersNewestFirst) {
  source("f", 1);
  int64_t s = session({.session_id = "S", .source = "f"});
  int64_t early = turn({.session_rowid = s, .ordinal = 0, .started_ms = 100});
  int64_t tie_a = turn({.session_rowid = s, .ordinal = 1, .started_ms = 150});
  int64_t tie_b = turn({.session_rowid = s, .ordinal = 2, .started_ms = 150});
  int64_t at_until = turn({.session_rowid = s, .ordinal = 3, .started_ms = 200});
  // The two turns at 150 go by the larger id, so tie_b, inserted later, comes first. Below, a
  // window from 150 to 150 selects neither of them.
  EXPECT_EQ(ids(list({})), (std::vector{at_until, tie_b, tie_a, early}));
  EXPECT_EQ(ids(list({.since_ms = 100, .until_ms = 200})), (std::vector{tie_b, tie_a, early}));
  EXPECT_EQ(ids(list({.since_ms = 101})), (std::vector{at_until, tie_b, tie_a}));
  EXPECT_EQ(ids(list({.since_ms = 150, .until_ms = 150})), std::vector<int64_t>{});
  EXPECT_EQ(ids(list({.agents = {Agent::DoubaoWork}})), std::vector<int64_t>{});
}

// More sessions than one statement takes: the first 300 ids and the last one
// are read apart, and their turns interleave in time.
TEST_F(TurnRows, ManySessionsAcrossStatementsMergeInOrderAndOnce) {
  const int kSessions = 301;
  std::vector<std::pair<int64_t, int64_t>> want;  // (started_ms, id)
  for (int i = 0; i < kSessions; ++i) {
    std::string file = fmt::format("f{}", i);
    source(file, i);
    int64_t s = session({.session_id = fmt::format("S{}", i), .source = file});
    // The formula scatters the starts over 0 to 999 without a repeat: sessions 0, 1 and 2 get 0,
    // 919 and 838. The last session starts at 1,000,000, so its turn must head the list although
    // its id is read apart from the first 300.
    int64_t started = i == kSessions - 1 ? 1'000'000 : (int64_t{i} * 7919) % 1000;
    want.emplace_back(started, turn({.session_rowid = s, .started_ms = started}));
  }
  // An ascending sort over reverse iterators leaves the pairs descending by start and then by id,
  // which is the order of the list.
  std::sort(want.rbegin(), want.rend());
  std::vector<int64_t> want_ids;
  for (auto [started, id] : want) want_ids.push_back(id);
  EXPECT_EQ(ids(list({})), want_ids);

  // A sub-agent row under the newest session's own id is reached as a row of
  // that session and again as its child, in different statements; its turn
  // is still listed once.
  source("fsub", 0);
  int64_t sub = session({.session_id = fmt::format("S{}", kSessions - 1),
                         .kind = "subagent",
                         .parent = fmt::format("S{}", kSessions - 1),
                         .source = "fsub"});
  int64_t sub_turn = turn({.session_rowid = sub, .started_ms = 5'000'000});
  // A `recent` of -1 cuts nothing off here: all 302 turns are expected back.
  auto both = list({.recent = -1, .kinds = {SessionKind::Main, SessionKind::Subagent}});
  // A start of 5,000,000 is the newest of all, so the added turn goes to the front.
  want_ids.insert(want_ids.begin(), sub_turn);
  EXPECT_EQ(ids(both), want_ids);
}

TEST_F(TurnRows, StatisticsGroupedByTurnInByteOrder) {
  source("f", 1);
  int64_t s = session({.session_id = "S", .source = "f"});
  int64_t t1 = turn({.session_rowid = s, .ordinal = 0, .started_ms = 10});
  int64_t t2 = turn({.session_rowid = s, .ordinal = 1, .started_ms = 20});
  // This turn gets no statistics and, being the newest, comes back as rows[0] with empty tables.
  turn({.session_rowid = s, .ordinal = 2, .started_ms = 30});
  // The rows of the two turns alternate and the names are not sorted, so both the grouping and the
  // order must come from the read.
  sql(
      fmt::format("INSERT INTO tool_stats VALUES ({0}, 'read', 2, 1, 5), ({1}, 'write', 1, 0, 7), "
                  "({0}, 'Bash', 4, 0, 3);"
                  "INSERT INTO model_stats VALUES ({1}, 'm-b', 3, 9.5, 10, 20, 0.25), "
                  "({1}, 'm-a', 1, 1, 2, 3, 0);",
                  t1, t2));
  auto rows = list({});
  ASSERT_EQ(rows.size(), 3u);
  const auto& none = rows[0].turn;
  const auto& second = rows[1].turn;
  const auto& first = rows[2].turn;
  EXPECT_TRUE(none.tool_stats.empty());
  EXPECT_TRUE(none.model_stats.empty());

  std::vector<std::string> names;
  for (const auto& [name, stat] : first.tool_stats) names.push_back(name);
  // Capitals sort before small letters in byte order, so Bash precedes read although it was
  // inserted after it.
  EXPECT_EQ(names, (std::vector<std::string>{"Bash", "read"}));
  EXPECT_EQ(first.tool_stats.at("read"), (model::ToolStat{"read", 2, 1, 5.0}));
  EXPECT_TRUE(first.model_stats.empty());

  EXPECT_EQ(second.tool_stats.size(), 1u);
  EXPECT_EQ(second.tool_stats.at("write").ms, 7.0);
  ASSERT_EQ(second.model_stats.size(), 2u);
  EXPECT_EQ(second.model_stats.begin()->first, "m-a");
  EXPECT_EQ(second.model_stats.at("m-b"), (model::ModelStat{"m-b", 3, 9.5, 10, 20, 0.25}));
}

TEST_F(TurnRows, BenchmarkLabelFollowsTheTurnAcrossReinsertion) {
  source("f", 1);
  int64_t s = session({.session_id = "S", .source = "f"});
  int64_t old_id = turn({.session_rowid = s, .ordinal = 2, .started_ms = 500});
  turn({.session_rowid = s, .ordinal = 3, .started_ms = 600});
  // The label is stored under agent, session id, ordinal and start, with no turn row id. That is
  // what lets it survive the deletion below.
  sql("INSERT INTO benchmarks VALUES ('workbuddy', 'S', 2, 500, 'baseline', 0)");
  // Same ordinal, other start: not this label.
  sql("INSERT INTO benchmarks VALUES ('workbuddy', 'S', 3, 601, 'other', 0)");

  // A rescan deletes the file's rows and inserts them again under new ids.
  sql("DELETE FROM sources");
  source("f", 2);
  int64_t s2 = session({.session_id = "S", .source = "f"});
  // SQLite can give a deleted row's id out again. Moving the turn to an id the old one did not
  // have proves that the label is not found by id.
  int64_t new_id = old_id + 100;
  // turn() runs first, as an argument: it inserts the row and gives the id that the UPDATE then
  // replaces.
  sql(fmt::format("UPDATE turns SET id = {} WHERE id = {}", new_id,
                  turn({.session_rowid = s2, .ordinal = 2, .started_ms = 500})));
  turn({.session_rowid = s2, .ordinal = 3, .started_ms = 600});

  auto rows = list({});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].benchmark_label, std::nullopt);
  EXPECT_EQ(rows[1].id, new_id);
  EXPECT_EQ(rows[1].benchmark_label, "baseline");
}

struct UnknownValue {
  const char* column;
  const char* update;
};

TEST_F(TurnRows, UnknownStoredTextFailsTheRead) {
  // 'Reported' and 'Main' differ from known texts in one capital only, so these cases also hold
  // the comparison to exact case.
  const UnknownValue cases[] = {
      {"split", "UPDATE turns SET split = 'guessed'"},
      {"duration_source", "UPDATE turns SET duration_source = 'Reported'"},
      {"agent", "UPDATE sessions SET agent = 'claude'; UPDATE sources SET agent = 'claude'"},
      {"kind", "UPDATE sessions SET kind = 'Main'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // Removing the source takes its session and turns along, so each case spoils a row that was
    // valid.
    sql("DELETE FROM sources");
    source("f", 1);
    int64_t s = session({.session_id = "S", .source = "f"});
    int64_t t = turn({.session_rowid = s, .started_ms = 1});
    // Foreign keys hold the session's agent to its source; lift them to
    // store a text the writer never would.
    sql("PRAGMA foreign_keys = OFF");
    sql(c.update);
    sql("PRAGMA foreign_keys = ON");
    // The detail is read by turn id, with no filter in between. The list matches the kind in its
    // WHERE clause, so it would pass over a session of kind 'Main' instead of failing on it.
    auto detail = load_turn_detail(conn(), t);
    ASSERT_FALSE(detail);
    EXPECT_EQ(
        detail.error().display(),
        fmt::format("database error: column {} holds a value this build does not know", c.column));
  }
  // Through the list as well, which fails whole.
  sql("UPDATE sessions SET kind = 'main'; UPDATE turns SET split = 'Missing'");
  auto rows = list_turns(conn(), {});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().display(),
            "database error: column split holds a value this build does not know");
}

TEST_F(TurnRows, TurnContextMustBeAnObject) {
  source("f", 1);
  int64_t s = session({.session_id = "S", .source = "f"});
  int64_t t = turn({.session_rowid = s, .started_ms = 1});
  EXPECT_EQ(list({}).at(0).turn.context, std::nullopt);
  // An array in a turn's context fails the read, whereas the detail read ignores a session context
  // of that shape.
  sql(fmt::format("UPDATE turns SET context_json = '[1, 2, 3, 4, 5, 6, 7]' WHERE id = {}", t));
  auto rows = list_turns(conn(), {});
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().display().find("invalid length 7"), std::string::npos)
      << rows.error().display();
}

TEST_F(TurnRows, EmptySelectionReadsNothing) {
  std::vector<TurnRow> none;
  // The reference reader flushes its last batch even when it is empty, so load_turn_stats has to
  // take an empty list as a success.
  EXPECT_TRUE(load_turn_stats(conn(), none));
  EXPECT_TRUE(list({}).empty());
}

}  // namespace
}  // namespace kestrune::store
