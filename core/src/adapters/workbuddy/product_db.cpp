/*
 * Each read goes through open(), which copies the file and connects to the copy, then prepares and
 * steps one statement and reports how far it got as a ReadOutcome.
 */
#include "adapters/workbuddy/product_db.hpp"

#include <sys/stat.h>

namespace kestrune::adapters::workbuddy {

bool ProductDb::open() {
  if (tried_) return conn_.has_value();
  // Set before the first step that can fail, so a failure at any of them is remembered; conn_ is
  // filled last and alone tells success.
  tried_ = true;
  struct stat st{};
  if (::stat(db_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto copy = copy_source_db(db_, prefix_);
  if (!copy) return false;
  copy_.emplace(std::move(*copy));
  auto conn = db::Connection::open(copy_->path());
  if (!conn || !conn->set_busy_timeout(5000)) return false;
  conn_.emplace(std::move(*conn));
  return true;
}

ReadOutcome ProductDb::read(std::string_view sql, const RowFn& on_row) {
  if (!open()) return ReadOutcome::NotRead;
  auto stmt = conn_->prepare(sql);
  if (!stmt) return ReadOutcome::NotRead;
  return stmt->for_each_row(on_row) ? ReadOutcome::Complete : ReadOutcome::Partial;
}

ReadOutcome read_product_db(const std::filesystem::path& db, std::string_view prefix,
                            std::string_view sql, const RowFn& on_row) {
  ProductDb product(db, std::string(prefix));
  return product.read(sql, on_row);
}

}  // namespace kestrune::adapters::workbuddy
