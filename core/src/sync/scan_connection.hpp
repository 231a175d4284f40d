#pragma once
// What a sync sets on the cache connection for its length, and takes back.

#include "db/connection.hpp"
#include "db/scoped_pragma.hpp"
#include "db/wal_checkpointer.hpp"

namespace kestrune::sync {

// A cache that holds no rows yet (a new one, or one just cleared) is filled
// with the foreign-key checks off for the length of the call: every row goes
// in after the row it points to, by this one writer, so the checks would
// only cost each row a lookup. The store then does by hand the one cascade a
// first load can meet (a path listed twice). Every opening turns them on
// again, so a run killed in the middle leaves nothing off.
class FirstLoad {
 public:
  explicit FirstLoad(db::Connection& conn);
  ~FirstLoad();
  FirstLoad(const FirstLoad&) = delete;
  FirstLoad& operator=(const FirstLoad&) = delete;

 private:
  bool holds_no_rows();

  db::Connection& conn_;
  bool active_ = false;
};

// Only what is held in memory and when the log is copied back change; what
// the cache holds once the call returns, and its journal mode and
// synchronous setting, are those of the connection.
class ScanConnection {
 public:
  explicit ScanConnection(db::Connection& conn);
  ScanConnection(const ScanConnection&) = delete;
  ScanConnection& operator=(const ScanConnection&) = delete;

 private:
  // A page cache that holds a batch's changed pages (16 MiB, against
  // SQLite's 2 MiB), so that they are not spilled into the log before the
  // commit.
  db::ScopedPragma page_cache_;
  // Each file is stored inside a savepoint, and each multi-row INSERT keeps
  // a statement journal; by default both spill into temporary files past
  // 64 KiB, which made a first scan write several times the cache's size
  // into files deleted unread. In memory they hold one file's changed pages.
  db::ScopedPragma journals_;
  db::WalCheckpointer checkpoints_;
  FirstLoad first_load_;
};

}  // namespace kestrune::sync
