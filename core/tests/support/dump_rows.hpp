#pragma once
// Rows of a query as texts, for comparing whole tables in tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

namespace kestrune::test {

// Each column of each row as text, joined by "|"; NULL as "NULL".
inline std::vector<std::string> dump_rows(db::Connection& conn, std::string_view sql) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().display();
  if (!stmt) return rows;
  while (stmt->step().value_or(false)) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i) row += "|";
      if (stmt->is_null(i)) {
        row += "NULL";
      } else if (auto n = stmt->get_i64(i)) {
        row += std::to_string(*n);
      } else if (auto f = stmt->get_f64(i)) {
        row += fmt::format("{}", *f);
      } else {
        row += stmt->get_text(i).value_or("?");
      }
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kestrune::test
