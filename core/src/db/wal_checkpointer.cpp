#include "db/wal_checkpointer.hpp"

#include <sqlite3.h>

#include "db/connection_state.hpp"

namespace kestrune::db {
namespace {

// SQLite's own default for automatic checkpoints.
constexpr int kCheckpointPages = 1000;

}  // namespace

WalCheckpointer::WalCheckpointer(Connection& conn) : conn_(conn) {
  sqlite3* db = conn_.state_->db;
  const std::string file = conn_.file_name();
  if (file.empty()) return;
  sqlite3* helper = nullptr;
  if (sqlite3_open_v2(file.c_str(), &helper, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(helper);
    return;
  }
  // A connection learns that the file is in WAL mode when it first reads it;
  // until then its checkpoints do nothing.
  if (sqlite3_exec(helper, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(helper);
    return;
  }
  helper_ = helper;
  thread_ = std::thread([this] { run(); });
  // Replaces the automatic checkpoint, which is itself a commit hook.
  sqlite3_wal_hook(db, &WalCheckpointer::on_commit, this);
  // The writer keeps appending while the thread copies, so the log only
  // starts over once the writing ends; past this size it is then cut back.
  sqlite3_exec(db, "PRAGMA journal_size_limit = 67108864", nullptr, nullptr, nullptr);
}

WalCheckpointer::~WalCheckpointer() {
  if (!helper_) return;
  sqlite3_wal_autocheckpoint(conn_.state_->db, kCheckpointPages);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(helper_);
  // What the last commits added, as their own automatic checkpoint would.
  sqlite3_wal_checkpoint_v2(conn_.state_->db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

int WalCheckpointer::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* me = static_cast<WalCheckpointer*>(self);
  if (pages >= kCheckpointPages) {
    {
      std::lock_guard lock(me->mutex_);
      me->wanted_ = true;
    }
    me->wake_.notify_one();
  }
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || wanted_; });
      if (stopping_) return;
      wanted_ = false;
    }
    // Passive: it copies what no reader still needs and never waits for the
    // writer; a busy log is simply tried again after the next commit.
    sqlite3_wal_checkpoint_v2(helper_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
}

}  // namespace kestrune::db
