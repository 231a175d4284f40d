// The tables of a row's columns (steps, turn rows) must name the schema's
// columns, all of them and in order: a column added to the schema and not to
// the table (or the other way round) fails here.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/schema.hpp"
#include "store/session_rows.hpp"
#include "store/step_columns.hpp"
#include "store/turn_columns.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::store {
namespace {

TEST(StepColumns, NameEveryColumnOfTheStepsTableAfterItsIds) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db").value();
  std::vector<std::string> want{"id", "turn_id"};
  for (std::string_view name : kStepColumnNames) want.emplace_back(name);
  EXPECT_EQ(test::dump_rows(conn, "SELECT name FROM pragma_table_info('steps') ORDER BY cid"),
            want);
}

// The turn row's columns of the turns table are that table's, in order; the
// others name columns that their tables have.
TEST(TurnColumns, NameTheColumnsOfTheirTables) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db").value();
  const std::map<std::string_view, std::string_view> tables{
      {"t", "turns"}, {"s", "sessions"}, {"b", "benchmarks"}, {"src", "sources"}};
  std::vector<std::string> turn_columns;
  for (const TurnColumn& c : kTurnColumns) {
    ASSERT_TRUE(tables.contains(c.table)) << c.name;
    auto found = test::dump_rows(conn, "SELECT COUNT(*) FROM pragma_table_info('" +
                                           std::string(tables.at(c.table)) + "') WHERE name = '" +
                                           std::string(c.column) + "'");
    EXPECT_EQ(found, std::vector<std::string>{"1"}) << c.table << "." << c.column;
    if (c.table == "t") turn_columns.emplace_back(c.column);
    EXPECT_EQ(c.bind != nullptr, c.table == "t" && c.column != "id" && c.column != "session_rowid")
        << c.name;
  }
  EXPECT_EQ(turn_columns,
            test::dump_rows(conn, "SELECT name FROM pragma_table_info('turns') ORDER BY cid"));
}

// The session row's statement, made from its table, names columns the schema
// has, and maps a row.
TEST(SessionColumns, TheirStatementReadsARow) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db").value();
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO sources VALUES ('workbuddy', 'h', 's1', 'main', 1, 2, 3, 4, 5, '{}', NULL, 6);"
      "INSERT INTO sessions (agent, source_path_hash, session_id, kind, title) "
      "VALUES ('workbuddy', 'h', 's1', 'main', 'T');"));
  auto stmt = conn.prepare(all_session_rows_sql());
  ASSERT_TRUE(stmt) << stmt.error().display();
  ASSERT_TRUE(stmt->step().value_or(false));
  auto columns = session_row_columns(*stmt);
  ASSERT_TRUE(columns) << columns.error().display();
  auto row = map_session_row(*stmt, *columns);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->session_id, "s1");
  EXPECT_EQ(row->title, "T");
  EXPECT_EQ(row->mtime_ms, 2);
  EXPECT_EQ(row->first_event_ms, 4);
}

}  // namespace
}  // namespace kestrune::store
