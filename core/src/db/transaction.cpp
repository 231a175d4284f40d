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
  auto r = conn_->execute("COMMIT");
  if (!r) return std::unexpected(r.error());
  conn_ = nullptr;
  return {};
}

Result<void> Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn->in_autocommit()) return {};
  auto r = conn->execute("ROLLBACK");
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace kestrune::db
