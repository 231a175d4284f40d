// The one table of a step row's columns must name the steps table's columns,
// all of them and in order: a column added to the schema and not to the table
// (or the other way round) fails here.

#include "store/step_columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/schema.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::store {
namespace {

TEST(StepColumns, NameEveryColumnOfTheStepsTableAfterItsIds) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db").value();
  std::vector<std::string> want{"id", "turn_id"};
  for (std::string_view name : kStepColumnNames) want.emplace_back(name);
  EXPECT_EQ(test::dump_rows(conn, "SELECT name FROM pragma_table_info('steps') ORDER BY cid"),
            want);
}

}  // namespace
}  // namespace kestrune::store
