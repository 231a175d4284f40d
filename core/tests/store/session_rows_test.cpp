/*
 * Fills a temporary cache through the ReaderCache helpers and checks the rows that
 * load_session_rows builds from sessions joined to their sources. The tests cover the mapping of
 * columns to fields, the order of rows gathered by more than one statement, NULL columns, and
 * stored values that must make the load fail. Several switch foreign keys off for a moment to
 * store states that the keys would otherwise prevent or cascade away.
 */
#include "store/session_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/reader_cache.hpp"
#include "store/session_selection.hpp"

namespace kestrune::store {
namespace {

using model::Agent;
using model::SessionKind;

class SessionRows : public test::ReaderCache {
 protected:
  // An error marks the test as failed and gives an empty list, so tests that expect an error call
  // load_session_rows directly.
  std::vector<SessionRow> load(const std::vector<int64_t>& ids,
                               std::vector<SessionKind> kinds = {SessionKind::Main}) {
    auto rows = load_session_rows(conn(), ids, kinds);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows.value_or(std::vector<SessionRow>{});
  }
};

TEST_F(SessionRows, MapsEveryColumn) {
  source("f", 42, "doubaowork", R"({"unknown_event_types":{"x":2},"skipped_lines":3})");
  sql("UPDATE sources SET first_event_ms = 5, last_event_ms = 9");
  int64_t id = session(
      {.agent = "doubaowork", .session_id = "S", .kind = "subagent", .parent = "P", .source = "f"});
  // The numbers differ from column to column, so a value mapped to the wrong field breaks the
  // comparison.
  sql(R"(UPDATE sessions SET started_ms = 1, ended_ms = 2, workspace_hash = 'w',
         app_version = '1.2', cost = 4, cost_unit = 'CNY',
         context_json = '{"total_tokens":7.0,"mcp_tokens":1.0}')");
  auto rows = load({id}, {SessionKind::Subagent});
  ASSERT_EQ(rows.size(), 1u);
  // The whole struct is compared, so fields not set here, such as title, must come back at their
  // defaults.
  SessionRow want;
  want.id = id;
  want.agent = Agent::DoubaoWork;
  want.session_id = "S";
  want.kind = SessionKind::Subagent;
  want.parent_session_id = "P";
  want.started_ms = 1;
  want.ended_ms = 2;
  want.workspace_hash = "w";
  want.app_version = "1.2";
  want.mtime_ms = 42;
  want.first_event_ms = 5;
  want.last_event_ms = 9;
  want.warnings.unknown_event_types = {{"x", 2}};
  want.warnings.skipped_lines = 3;
  want.cost = 4.0;
  want.cost_unit = "CNY";
  want.context.emplace();
  want.context->total_tokens = 7.0;
  want.context->mcp_tokens = 1.0;
  want.source_path_hash = "f";
  EXPECT_EQ(rows[0], want);
  // The kind list applies as well.
  EXPECT_TRUE(load({id}).empty());
}

TEST_F(SessionRows, OrderAcrossStatementsAndMissingSource) {
  // 301 ids need two statements; the last id's file ties with the first's.
  std::vector<int64_t> ids;
  for (int i = 0; i < 301; ++i) {
    std::string file = fmt::format("f{}", i);
    // Files get times 0 to 6 in turn. Row 300 would get 6 (300 % 7) but is given 0, so it has to
    // be sorted in among rows of the first statement rather than appended after them.
    source(file, i == 300 ? 0 : i % 7);
    ids.push_back(session({.session_id = fmt::format("S{}", i), .source = file}));
  }
  // A session whose sources row is gone is not returned.
  sql("PRAGMA foreign_keys = OFF");
  // With foreign keys on, this delete would cascade to the session, and the join would have
  // nothing to leave out.
  sql("DELETE FROM sources WHERE path_hash = 'f6'");
  sql("PRAGMA foreign_keys = ON");
  auto rows = load(ids);
  ASSERT_EQ(rows.size(), 300u);
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& a = rows[i - 1];
    const auto& b = rows[i];
    // The strict comparison also rules out a row that is returned twice.
    ASSERT_TRUE(a.mtime_ms > b.mtime_ms || (a.mtime_ms == b.mtime_ms && a.id > b.id)) << "at " << i;
  }
  // Among the rows with time 0 the larger id comes first, so the list ends with ids[7] and then
  // ids[0].
  EXPECT_EQ(rows.back().id, ids[0]);
  EXPECT_EQ(rows[rows.size() - 2].id, ids[7]);
  EXPECT_TRUE(
      std::none_of(rows.begin(), rows.end(), [&](const SessionRow& r) { return r.id == ids[6]; }));
}

TEST_F(SessionRows, NullsReadAsAbsentAndBadWarningsFail) {
  source("f", 1);
  int64_t id = session({.session_id = "S", .source = "f"});
  auto rows = load({id});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, std::nullopt);
  EXPECT_EQ(rows[0].context, std::nullopt);
  EXPECT_EQ(rows[0].cost, std::nullopt);
  EXPECT_EQ(rows[0].warnings, model::Warnings{});

  // The count is read as an unsigned number, so -1 fails the whole load instead of being skipped.
  sql(R"(UPDATE sources SET warnings_json = '{"skipped_lines":-1}')");
  const std::vector<SessionKind> main{SessionKind::Main};
  auto bad = load_session_rows(conn(), std::vector<int64_t>{id}, main);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("expected u64"), std::string::npos) << bad.error().display();

  // The join needs the source's agent to match.
  sql("PRAGMA foreign_keys = OFF");
  // Both tables get the same unknown agent, so the join still finds the row and the agent mapping
  // has to reject it. The warnings are reset first, or their error could hide this one.
  sql(R"(UPDATE sources SET warnings_json = '{}', agent = 'Claude';
         UPDATE sessions SET agent = 'Claude')");
  sql("PRAGMA foreign_keys = ON");
  auto unknown = load_session_rows(conn(), std::vector<int64_t>{id}, main);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "database error: column agent holds a value this build does not know");
}

TEST_F(SessionRows, AgentTextReadsIgnoringCase) {
  sql("PRAGMA foreign_keys = OFF");
  source("f", 1, "QwenWork");
  // The session and its source spell the agent alike, so what is tested is the mapping of the text
  // to Agent, not the join.
  int64_t id = session({.agent = "QwenWork", .session_id = "S", .source = "f"});
  sql("PRAGMA foreign_keys = ON");
  auto rows = load({id});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].agent, Agent::QwenWork);
}

}  // namespace
}  // namespace kestrune::store
