#pragma once
// A connection setting of a whole number changed for the length of a scope
// and put back as it was afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db {

class ScopedPragma {
 public:
  // `name` and `value` are our own constant texts, never outside input. When
  // the setting cannot be read or changed, nothing is changed and nothing is
  // put back.
  ScopedPragma(Connection& conn, std::string_view name, int64_t value);
  ~ScopedPragma();
  ScopedPragma(const ScopedPragma&) = delete;
  ScopedPragma& operator=(const ScopedPragma&) = delete;

  bool active() const { return before_.has_value(); }

 private:
  Connection& conn_;
  std::string name_;
  std::optional<int64_t> before_;
};

}  // namespace kestrune::db
