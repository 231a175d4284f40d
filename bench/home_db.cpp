/*
 * Writes a fresh SQLite database with two tables from rows held in memory, all in one transaction,
 * and leaves the committed rows in the write-ahead log. The first step to fail returns its error
 * through TRY.
 */
#include "home_db.hpp"

#include "db/connection.hpp"
#include "db/transaction.hpp"

namespace kestrune::bench {

model::Result<void> write_workbuddy_db(const std::filesystem::path& path,
                                       const std::vector<SessionRow>& sessions,
                                       const std::vector<SpaceRow>& spaces) {
  std::error_code ignored;
  // The log and its index go too, since an old log must not be paired with a new database. Files
  // that don't exist are no error.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path.string() + suffix, ignored);
  }
  auto conn = TRY(db::Connection::open(path));
  TRY(conn.execute_batch(
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE spaces (id TEXT PRIMARY KEY, name TEXT NOT NULL);"
      "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, custom_title TEXT,"
      " group_title TEXT, cwd TEXT, is_playground INTEGER, space_id TEXT,"
      " created_at INTEGER, deleted_at INTEGER);"));
  auto tx = TRY(conn.begin());
  for (const auto& s : spaces)
    TRY(conn.execute("INSERT INTO spaces (id, name) VALUES (?1, ?2)", s.id, s.name));
  // Counts 1, 2, 3 in place of a clock, so creation order follows the input and the same input
  // gives the same rows.
  int64_t created = 0;
  for (const auto& s : sessions) {
    TRY(conn.execute(
        "INSERT INTO sessions (id, title, custom_title, group_title, cwd, is_playground,"
        " space_id, created_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        s.id, s.title, s.custom_title, s.group_title, s.cwd, s.is_playground, s.space_id, ++created,
        s.deleted_at));
  }
  TRY(tx.commit());
  // SQLite normally folds the log into the database and deletes it when the last connection
  // closes, so this must be set before `conn` goes out of scope.
  return conn.keep_wal_on_close();
}

}  // namespace kestrune::bench
