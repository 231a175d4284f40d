#pragma once
// Reading WorkBuddy's own database, always through a fresh copy.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/db_copy.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"

namespace kestrune::adapters::workbuddy {

enum class ReadOutcome {
  // No regular file, or the copy, the open or the statement's preparation failed.
  NotRead,
  // Stepping failed part-way: the rows handed over so far are all there is.
  Partial,
  Complete,
};

using RowFn = std::function<void(const db::Statement&)>;

// One copy of `db`, made under `prefix` at the first read and read by every
// later one; deleted when the object goes. A copy that could not be made or
// opened is not tried again: every read then gives NotRead.
class ProductDb {
 public:
  ProductDb(std::filesystem::path db, std::string prefix)
      : db_(std::move(db)), prefix_(std::move(prefix)) {}
  ProductDb(const ProductDb&) = delete;
  ProductDb& operator=(const ProductDb&) = delete;

  // Runs `sql` on the copy and hands every row to `on_row`.
  ReadOutcome read(std::string_view sql, const RowFn& on_row);

 private:
  bool open();

  std::filesystem::path db_;
  std::string prefix_;
  bool tried_ = false;
  // Declared before the connection, so the connection is closed before the
  // copy's files are deleted.
  std::optional<SourceDbCopy> copy_;
  std::optional<db::Connection> conn_;
};

// A copy of its own for one statement.
ReadOutcome read_product_db(const std::filesystem::path& db, std::string_view prefix,
                            std::string_view sql, const RowFn& on_row);

}  // namespace kestrune::adapters::workbuddy
