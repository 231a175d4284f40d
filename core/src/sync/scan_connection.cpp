/*
 * Relaxes connection settings for the objects' lifetime; first_load_, declared last, is destroyed
 * first, so foreign keys return before the rest is undone.
 */
#include "sync/scan_connection.hpp"

namespace kestrune::sync {

FirstLoad::FirstLoad(db::Connection& conn) : conn_(conn) {
  if (!holds_no_rows()) return;
  active_ = conn_.execute_batch("PRAGMA foreign_keys = OFF").has_value();
}

FirstLoad::~FirstLoad() {
  if (active_) (void)conn_.execute_batch("PRAGMA foreign_keys = ON");
}

bool FirstLoad::holds_no_rows() {
  auto stmt = conn_.prepare(
      "SELECT NOT EXISTS (SELECT 1 FROM sources) AND NOT EXISTS (SELECT 1 FROM sessions)");
  // A failed query counts as holding rows, which leaves the checks on.
  return stmt && stmt->step().value_or(false) && stmt->get_i64(0).value_or(0) != 0;
}

ScanConnection::ScanConnection(db::Connection& conn)
    : page_cache_(conn, "cache_size", -16384),
      journals_(conn, "temp_store", 2),
      checkpoints_(conn),
      first_load_(conn) {}

}  // namespace kestrune::sync
