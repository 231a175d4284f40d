#pragma once
// An explicit transaction. Every exit path ends it: commit() on success, and a
// guard that is destroyed uncommitted rolls back.

#include "db/connection.hpp"

namespace kestrune::db {

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". When it fails the transaction stays open, and the guard still
  // rolls it back.
  Result<void> commit();
  // "ROLLBACK".
  Result<void> rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace kestrune::db
