#pragma once
// The one connection type over the SQLite library. Nothing else calls sqlite3_*.
//
// A connection is used by one thread at a time (it is opened without the
// library's own mutex); its owner serialises access. Statements and
// transactions borrow it and must not outlive it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/statement.hpp"
#include "model/error.hpp"

namespace kestrune::db {

class Transaction;
class WalCheckpointer;

class Connection {
 public:
  // Read-write, created when missing, URI file names allowed, no library
  // mutex, extended result codes on.
  static Result<Connection> open(const std::filesystem::path& path);
  // The same for a file that must already be there: a second connection to a
  // database another one has open, which must not make an empty one in its
  // place when the file went.
  static Result<Connection> open_existing(const std::filesystem::path& path);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  Result<void> set_busy_timeout(int ms);

  // Runs every statement of a batch, one after another, discarding rows.
  Result<void> execute_batch(std::string_view sql);

  // One statement, prepared for this use only.
  Result<Statement> prepare(std::string_view sql);
  // One statement from the cache of prepared statements, keyed by its text;
  // prepared on first use. It returns to the cache when the Statement goes.
  Result<Statement> prepare_cached(std::string_view sql);

  // prepare_cached, bind ?1..?N, step to the end; the rows changed.
  template <typename... Args>
  Result<int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = TRY(prepare_cached(sql));
    TRY(stmt.bind_all(args...));
    return stmt.execute();
  }

  // "BEGIN DEFERRED"; the guard rolls back unless committed.
  Result<Transaction> begin();

  int64_t last_insert_rowid() const;
  // Rows changed by the latest INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // Rows changed by every INSERT, UPDATE and DELETE on this connection since
  // it opened, cascades included.
  int64_t total_changes() const;
  // The file of the main database; empty for one in memory or a temporary one.
  std::string file_name() const;
  // True outside an explicit transaction.
  bool in_autocommit() const;

  // What a reader above derived from this connection's data and keeps with
  // it (the read model of store/); it goes when the connection goes. One
  // owner type only, and only under the connection's own serialisation.
  std::shared_ptr<void>& derived_state();

  // The most statements kept prepared; the least recently used goes first.
  void set_statement_cache_capacity(size_t capacity);
  size_t cached_statement_count() const;

  // Calls `on_statement` with the text of each statement when it starts
  // running (its first step after preparing or a reset), so that tests and
  // benchmarks can count what a computation asks of the cache. An empty
  // function switches it off.
  void set_statement_trace(std::function<void(std::string_view sql)> on_statement);

  // On close, leave the write-ahead log as it is instead of checkpointing it
  // into the database file, so a file we decided not to touch stays unchanged.
  Result<void> keep_wal_on_close();

 private:
  friend class WalCheckpointer;
  explicit Connection(std::unique_ptr<ConnectionState> state);
  static Result<Connection> open_with(const std::filesystem::path& path, int flags);
  std::unique_ptr<ConnectionState> state_;
};

}  // namespace kestrune::db
