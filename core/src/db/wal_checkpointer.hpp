#pragma once
// Checkpoints a connection's write-ahead log on a thread of its own while the
// connection writes a lot, so that copying the log into the database file,
// and the syncs that go with it, no longer hold up each commit.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/connection.hpp"

struct sqlite3;

namespace kestrune::db {

class WalCheckpointer {
 public:
  // Opens a second connection to the file of `conn` and hands it the
  // checkpoints `conn` would run itself (when its log passes 1000 pages). A
  // database in memory, or one that a second connection cannot open, keeps
  // its automatic checkpoints and nothing starts.
  explicit WalCheckpointer(Connection& conn);
  // Waits for a checkpoint under way, closes the second connection and gives
  // `conn` its automatic checkpoints back.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  Connection& conn_;
  sqlite3* helper_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrune::db
