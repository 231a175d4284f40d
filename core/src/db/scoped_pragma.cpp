#include "db/scoped_pragma.hpp"

#include <fmt/format.h>

namespace kestrune::db {

ScopedPragma::ScopedPragma(Connection& conn, std::string_view name, int64_t value)
    : conn_(conn), name_(name) {
  int64_t before = 0;
  {
    auto stmt = conn_.prepare(fmt::format("PRAGMA {}", name_));
    if (!stmt || !stmt->step().value_or(false)) return;
    auto read = stmt->get_i64(0);
    if (!read) return;
    before = *read;
  }
  if (conn_.execute_batch(fmt::format("PRAGMA {} = {}", name_, value))) before_ = before;
}

ScopedPragma::~ScopedPragma() {
  if (before_) (void)conn_.execute_batch(fmt::format("PRAGMA {} = {}", name_, *before_));
}

}  // namespace kestrune::db
