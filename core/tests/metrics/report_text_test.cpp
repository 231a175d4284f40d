/*
 * Pins down the exact text that reports show for numbers, durations, local times, costs and cells
 * of tables and CSV files. Most tests walk a list of inputs with their expected text and name the
 * input when one fails. Only the local time test depends on state outside its calls, the TZ
 * variable, and its fixture puts that back.
 */
#include "metrics/report_text.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kestrune::metrics {
namespace {

TEST(ReportText, FixedDecimalsRoundTheExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  } cases[] = {
      {1234.56, 1, "1234.6"},
      {0.25, 1, "0.2"},  // an exact tie goes to the even digit
      {0.35, 1, "0.3"},  // the double nearest 0.35 lies below it
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.005, 2, "0.01"},  // the double nearest 0.005 lies above it
      {0.125, 2, "0.12"},
      {1.5, 2, "1.50"},
      {-1.25, 1, "-1.2"},
      {1e21, 0, "1000000000000000000000"},
      {1e21, 2, "1000000000000000000000.00"},
      {123456789.0, 0, "123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.text) << c.value;
}

// The unit is chosen from the size of the value before rounding: 59999 is below a minute, so it
// stays in seconds and rounds to 60.0. The sign plays no part, and -1500 is shown in seconds like
// 1500.
TEST(ReportText, DurationTextPicksItsUnit) {
  struct Case {
    double ms;
    std::string text;
  } cases[] = {
      {0, "0 毫秒"},
      {999, "999 毫秒"},
      {999.5, "1000 毫秒"},  // still below one second, ties to even
      {1000, "1.0 秒"},
      {59999, "60.0 秒"},
      {60000, "1.0 分"},
      {3599999, "60.0 分"},
      {3600000, "1.0 小时"},
      {-1500, "-1.5 秒"},
      {-999, "-999 毫秒"},
      {1250, "1.2 秒"},  // 1.25 is exact: the tie goes to 2
      {1e21, "277777777777777.8 小时"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration_text(c.ms), c.text) << c.ms;
}

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, because the pointer from getenv may not survive a later setenv. An unset variable
    // leaves saved_ empty, which differs from one set to "".
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  std::optional<std::string> saved_;
};

// Milliseconds round down, also before 1970: -1 belongs to the second 23:59:59, where cutting
// towards zero would give midnight. The last second of year 9999 is still written, and the next
// one gives "?". POSIX zones count westward, so CST-8 is eight hours ahead of UTC.
TEST_F(LocalTime, FormatsTheInstantInTheZone) {
  struct Case {
    const char* tz;
    int64_t ms;
    std::string text;
  } cases[] = {
      {"UTC0", 0, "1970-01-01 00:00:00"},
      {"UTC0", -1, "1969-12-31 23:59:59"},
      {"UTC0", 1999, "1970-01-01 00:00:01"},
      {"UTC0", std::numeric_limits<int64_t>::max(), "?"},
      {"UTC0", std::numeric_limits<int64_t>::min(), "?"},
      {"UTC0", 253402300799000, "9999-12-31 23:59:59"},
      {"UTC0", 253402300800000, "?"},
      {"CST-8", 1767225600000, "2026-01-01 08:00:00"},
      // Central Europe: +1 in winter, +2 in summer.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1767225600000, "2026-01-01 01:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1783036800000, "2026-07-03 02:00:00"},
  };
  for (const auto& c : cases) {
    // The zone changes within one process, so the function must take up TZ anew on each call.
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(format_local_time(c.ms), c.text) << c.tz << " " << c.ms;
  }
}

TEST(ReportText, TableCellsKeepTheirRow) {
  EXPECT_EQ(escape_table_cell("a|b\nc"), "a\\|b c");
  // Each line break character becomes its own space, hence two for \r\n.
  EXPECT_EQ(escape_table_cell("a\r\nb"), "a  b");
  EXPECT_EQ(escape_table_cell("plain 文字"), "plain 文字");
}

TEST(ReportText, CsvCellsAreQuotedOnlyWhenNeeded) {
  struct Case {
    std::string cell;
    std::string written;
  } cases[] = {
      {"plain", "plain"},   {"", ""},
      {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},
      {"-5", "-5"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_csv_row(out, {c.cell});
    EXPECT_EQ(out, c.written + "\n") << c.cell;
  }
  std::string row;
  // Empty cells stay as nothing between commas, also at the end of the row.
  write_csv_row(row, {"a", "", "b,c", ""});
  EXPECT_EQ(row, "a,,\"b,c\",\n");
}

// The leading apostrophe makes spreadsheets take the cell as text. Only csv_text_cell adds it;
// write_csv_row leaves a number such as -5 alone.
TEST(ReportText, ProductTextNeverRunsAsAFormula) {
  struct Case {
    std::string text;
    std::string cell;
  } cases[] = {
      {"=SUM(1,2)", "'=SUM(1,2)"},
      {"+x", "'+x"},
      {"-x", "'-x"},
      {"@cf/x", "'@cf/x"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"x=1", "x=1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_text_cell(c.text), c.cell) << c.text;
  std::string row;
  write_csv_row(row, {csv_text_cell("=SUM(1,2)")});
  EXPECT_EQ(row, "\"'=SUM(1,2)\"\n");
}

TEST(ReportText, CostTextListsUnitsInByteOrder) {
  EXPECT_EQ(cost_by_unit_text({}), "");
  // C sorts before U whatever the order given, and 0.125 is an exact tie that goes to 0.12.
  EXPECT_EQ(cost_by_unit_text({{"USD", 0.125}, {"CNY", 1.5}}), "CNY 1.50，USD 0.12");
  EXPECT_EQ(cost_by_unit_text({{"", 2.0}, {"unknown", 0.5}}), " 2.00，unknown 0.50");
  // Units come from product databases and end up in a table cell.
  EXPECT_EQ(cost_by_unit_text({{"a|b\nc", 1.0}}), "a\\|b c 1.00");
}

}  // namespace
}  // namespace kestrune::metrics
