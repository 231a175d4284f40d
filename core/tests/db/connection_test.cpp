/*
 * These tests run the database layer against real SQLite, mostly in a fresh in-memory database for
 * each test. They follow a statement from preparing and binding through stepping to the typed
 * getters, and check that failures come back as error values with a precise text. Further tests
 * cover what outlasts a single statement: the bounded cache, the trace callback, transactions and
 * moving a connection.
 */
#include "db/connection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/transaction.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::db {
namespace {

Connection open_memory() {
  auto conn = Connection::open(":memory:");
  // A fatal gtest assertion returns without a value and so cannot be used in a function that
  // returns one; abort takes its place.
  if (!conn) std::abort();
  return std::move(*conn);
}

int64_t count(Connection& conn, std::string_view table) {
  // A table name cannot be bound as a parameter, so it is joined into the SQL text. Pass only
  // fixed names from the tests.
  auto stmt = conn.prepare(std::string("SELECT COUNT(*) FROM ") + std::string(table));
  EXPECT_TRUE(stmt.has_value());
  // Comparing with true makes an error fail as well as a missing row.
  EXPECT_EQ(stmt->step(), true);
  return stmt->get_i64(0).value();
}

TEST(Connection, ErrorsCarryTheLibraryText) {
  Connection conn = open_memory();
  auto stmt = conn.prepare("SELECT * FROM nope");
  ASSERT_FALSE(stmt.has_value());
  EXPECT_EQ(stmt.error().display(), "database error: no such table: nope");

  auto batch =
      conn.execute_batch("CREATE TABLE t (a INTEGER NOT NULL); INSERT INTO t VALUES (NULL)");
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().display(), "database error: NOT NULL constraint failed: t.a");

  // A second statement is refused, but a comment after the first one is no statement and passes.
  EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error().detail(), "Multiple statements provided");
  EXPECT_TRUE(conn.prepare("SELECT 1; -- trailing comment\n").has_value());
}

TEST(Connection, OpenFailsOnAFolderThatIsMissing) {
  test::TempDir dir;
  auto conn = Connection::open(dir.path() / "missing" / "x.db");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind(), model::CoreError::Kind::Database);
}

TEST(Connection, PositionalBindingAndParameterCount) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a, b, c)"));
  // Values bind by parameter number and not by place in the text: ?2 stands first, so column a
  // gets "two" and b gets 1. The empty optional is stored as NULL.
  auto n =
      conn.execute("INSERT INTO t VALUES (?2, ?1, ?3)", int64_t{1}, "two", std::optional<double>{});
  ASSERT_TRUE(n.has_value()) << n.error().display();
  EXPECT_EQ(*n, 1);

  auto stmt = conn.prepare_cached("SELECT a, b, c FROM t");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_text(0).value(), "two");
  EXPECT_EQ(stmt->get_i64("B").value(), 1);  // names compare ignoring ASCII case
  EXPECT_EQ(stmt->get_optional_f64("c").value(), std::nullopt);

  // An empty text is a text, also from a view without storage.
  ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (?1, 0, 0)", std::string_view()));
  // quote() writes NULL for a null and a quoted literal for a text, so it tells the two apart.
  auto empty = conn.prepare("SELECT quote(a) FROM t WHERE b = 0");
  ASSERT_TRUE(empty->step().value());
  EXPECT_EQ(empty->get_text(0).value(), "''");
  ASSERT_TRUE(conn.execute("DELETE FROM t WHERE b = 0"));

  auto wrong = conn.execute("INSERT INTO t VALUES (?1, ?2, ?3)", 1, 2);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().detail(), "Wrong number of parameters passed to query. Got 2, needed 3");
  // The refused insert added no row.
  EXPECT_EQ(count(conn, "t"), 1);
}

TEST(Connection, BorrowedTextsStoreAsCopiedOnesDo) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a, b, c)"));
  auto stmt = conn.prepare_cached("INSERT INTO t VALUES (?1, ?2, ?3)");
  std::string text = "borrowed";
  std::optional<std::string> option = "option";
  // The statement may keep pointing at these strings, so they have to stay alive and unchanged
  // until it has run.
  ASSERT_TRUE(stmt->bind_all_borrowed(text, option, std::string_view()));
  ASSERT_TRUE(stmt->execute());
  // Changed only after execute, by which time the row is stored; the old text must be read back.
  text = "changed after the run";
  auto row = conn.prepare("SELECT a, b, quote(c) FROM t");
  ASSERT_TRUE(row->step().value());
  EXPECT_EQ(row->get_text(0).value(), "borrowed");
  EXPECT_EQ(row->get_text(1).value(), "option");
  EXPECT_EQ(row->get_text(2).value(), "''");
  EXPECT_FALSE(stmt->bind_all_borrowed(text).has_value());  // the count still counts
}

TEST(Connection, UnsignedValuesBeyondTheSignedRangeAreRefused) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a)"));
  // SQLite integers are signed 64-bit. INT64_MAX just fits, and one more is refused instead of
  // wrapping to a negative number.
  EXPECT_TRUE(conn.execute("INSERT INTO t VALUES (?1)", uint64_t{INT64_MAX}).has_value());
  EXPECT_FALSE(conn.execute("INSERT INTO t VALUES (?1)", uint64_t{INT64_MAX} + 1).has_value());
  EXPECT_EQ(count(conn, "t"), 1);
}

TEST(Statement, TypedGettersAreStrictAboutStorageClasses) {
  Connection conn = open_memory();
  // One row with a column for each storage class. The cast keeps the byte FF as it is, which makes
  // a text that is not valid UTF-8.
  auto stmt = conn.prepare(
      "SELECT NULL AS n, 7 AS i, 2.5 AS r, 'x' AS t, X'FF' AS b, CAST(X'FF' AS TEXT) AS bad");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_optional_i64("n").value(), std::nullopt);
  EXPECT_EQ(stmt->get_optional_text("n").value(), std::nullopt);
  EXPECT_EQ(stmt->get_i64("n").error().detail(), "Invalid column type Null at index: 0, name: n");
  EXPECT_EQ(stmt->get_i64("i").value(), 7);
  EXPECT_EQ(stmt->get_f64("i").value(), 7.0);  // an integer reads as a real
  // The widening works one way only: a real is not cut down to an integer.
  EXPECT_FALSE(stmt->get_i64("r").has_value());
  EXPECT_EQ(stmt->get_optional_f64("r").value(), 2.5);
  EXPECT_EQ(stmt->get_text("i").error().detail(),
            "Invalid column type Integer at index: 1, name: i");
  EXPECT_EQ(stmt->get_text("t").value(), "x");
  EXPECT_FALSE(stmt->get_text("b").has_value());
  EXPECT_FALSE(stmt->get_text("bad").has_value());  // text that is not UTF-8
  EXPECT_EQ(stmt->get_i64("zz").error().detail(), "Invalid column name: zz");
  // The row has six columns, so index 9 is out of range and gives an error.
  EXPECT_FALSE(stmt->get_i64(9).has_value());
  // There is a single row, so the second step reports the end and not an error.
  EXPECT_EQ(stmt->step(), false);
}

TEST(StatementCache, ReusesByTextAndStaysBounded) {
  Connection conn = open_memory();
  // With room for two, the repeated text takes one place, and the third distinct text pushes an
  // entry out instead of growing the cache.
  conn.set_statement_cache_capacity(2);
  ASSERT_TRUE(conn.execute("SELECT 1"));
  ASSERT_TRUE(conn.execute("SELECT 1"));
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  ASSERT_TRUE(conn.execute("SELECT 2"));
  ASSERT_TRUE(conn.execute("SELECT 3"));
  EXPECT_EQ(conn.cached_statement_count(), 2u);

  // Two uses of one text at the same time each get their own statement, and
  // a returned statement comes back with its bindings cleared.
  {
    auto a = conn.prepare_cached("SELECT ?1");
    auto b = conn.prepare_cached("SELECT ?1");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->bind(1, 5));
    ASSERT_TRUE(b->bind(1, 6));
    ASSERT_TRUE(a->step().value());
    ASSERT_TRUE(b->step().value());
    EXPECT_EQ(a->get_i64(0).value(), 5);
    EXPECT_EQ(b->get_i64(0).value(), 6);
  }
  auto again = conn.prepare_cached("SELECT ?1");
  ASSERT_TRUE(again->step().value());
  // An unbound parameter reads as NULL in SQLite; a 5 or 6 here would be a binding left over from
  // the block above.
  EXPECT_EQ(again->get_optional_i64(0).value(), std::nullopt);
}

TEST(StatementTrace, TellsEachRunOfAStatementUntilSwitchedOff) {
  Connection conn = open_memory();
  std::vector<std::string> seen;
  // The callback holds a reference to seen, which is destroyed before conn, so the trace is
  // switched off again within the test.
  conn.set_statement_trace([&](std::string_view sql) { seen.emplace_back(sql); });
  ASSERT_TRUE(conn.execute("SELECT ?1", 1));
  ASSERT_TRUE(conn.execute("SELECT ?1", 2));  // from the cache: traced again
  {
    auto stmt = conn.prepare("SELECT 3");
    ASSERT_TRUE(stmt);  // prepared but never stepped: not traced
  }
  conn.set_statement_trace({});
  ASSERT_TRUE(conn.execute("SELECT 4"));
  // The trace gives the SQL as written, with ?1 and not the bound value, so both runs look the
  // same.
  EXPECT_EQ(seen, (std::vector<std::string>{"SELECT ?1", "SELECT ?1"}));
}

TEST(Transaction, RollsBackOnEveryExitButCommit) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a)"));
  {
    // The block ends without a commit, so the destructor has to roll back: autocommit returns and
    // the row is gone.
    auto tx = conn.begin();
    ASSERT_TRUE(tx.has_value());
    EXPECT_FALSE(conn.in_autocommit());
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_TRUE(conn.in_autocommit());
  EXPECT_EQ(count(conn, "t"), 0);

  {
    auto tx = conn.begin();
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(conn, "t"), 1);

  {
    // An explicit rollback drops row 3 and leaves the row committed before, so the count stays 1.
    auto tx = conn.begin();
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(tx->rollback());
  }
  EXPECT_EQ(count(conn, "t"), 1);

  // A transaction cannot nest: the second BEGIN fails and leaves the first open.
  auto outer = conn.begin();
  // The failed begin must not roll back on its way out, or it would end the outer transaction.
  EXPECT_FALSE(conn.begin().has_value());
  EXPECT_FALSE(conn.in_autocommit());
}

TEST(Connection, SurvivesAMoveWithStatementsCached) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute("SELECT 1"));
  // The cached statement has to move along and still work on the new object; conn is not used
  // after this.
  Connection moved = std::move(conn);
  EXPECT_EQ(moved.cached_statement_count(), 1u);
  EXPECT_TRUE(moved.execute("SELECT 1").has_value());
}

}  // namespace
}  // namespace kestrune::db
