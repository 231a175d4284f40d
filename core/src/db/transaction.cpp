#include "db/transaction.hpp"

#include <utility>

namespace kestrune::db {

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  // After some errors SQLite has already rolled back by itself; a second
  // ROLLBACK would only fail.
  if (conn_ && !conn_->in_autocommit()) (void)conn_->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
  TRY(conn_->execute("COMMIT"));
  conn_ = nullptr;
  return {};
}

Result<void> Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn->in_autocommit()) return {};
  TRY(conn->execute("ROLLBACK"));
  return {};
}

}  // namespace kestrune::db
