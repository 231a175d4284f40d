/*
 * Pins down how timestamps become milliseconds since the Unix epoch, for the three forms they
 * arrive in: floating-point numbers, integers and text. The two numeric forms share one rule, by
 * which values up to and including 100000000000 are seconds and larger ones are milliseconds, and
 * both clamp to the int64_t range. Text either parses completely or yields nullopt, so a caller
 * can tell a bad time from time zero.
 */
#include "adapters/qwenwork/timestamp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune::adapters::qwenwork {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Negative values lie below the boundary and so are seconds: -1.5 becomes -1500, and -1e30 is
// clamped to kMin. NaN has no order and needs its own answer, 0.
TEST(TimestampNumber, SecondsOrMilliseconds) {
  struct Case {
    double value;
    int64_t ms;
  };
  const Case cases[] = {
      {1700000000, 1700000000000},
      {1700000000000, 1700000000000},
      {100000000000, 100000000000000},  // the boundary itself is seconds
      {100000000000.5, 100000000000},   // just above it: milliseconds, fraction dropped
      {1700000000.5, 1700000000500},
      {0, 0},
      {-1.5, -1500},
      {1e30, kMax},
      {-1e30, kMin},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp_number_ms(c.value), c.ms) << c.value;
}

// Integers must not pass through a double: 9007199254740993 is 2^53 + 1, which a double would
// round to an even neighbour. kMin counts as seconds, and multiplying it by 1000 would overflow,
// so the result saturates.
TEST(TimestampNumber, IntegersStayExact) {
  EXPECT_EQ(timestamp_integer_ms(1700000000), 1700000000000);
  EXPECT_EQ(timestamp_integer_ms(9007199254740993), 9007199254740993);  // not a double
  EXPECT_EQ(timestamp_integer_ms(kMax), kMax);
  EXPECT_EQ(timestamp_integer_ms(100000000000), 100000000000000);
  EXPECT_EQ(timestamp_integer_ms(kMin), kMin);
}

// An offset is subtracted to reach UTC: 03:04:05+08:00 is 28800000 ms earlier than 03:04:05Z, and
// -01:30 is 5400000 ms later. Fraction digits are read by position, so .6 means 600 ms; before
// 1970 they still count forward, which makes 23:59:59.500 equal to -1000 + 500 = -500.
TEST(TimestampText, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", 1735787045000},
      {"2025-01-02t03:04:05z", 1735787045000},
      {"2025-01-02 03:04:05+08:00", 1735758245000},
      {"2025-01-02T03:04:05-01:30", 1735792445000},
      {"2025-01-02T03:04:05.678Z", 1735787045678},
      {"2025-01-02T03:04:05.6Z", 1735787045600},
      {"2025-01-02T03:04:05.123456789Z", 1735787045123},
      {"2025-01-02T03:04:05.1239999999999Z", 1735787045123},  // truncated, never rounded
      {"1969-12-31T23:59:59.500Z", -500},
      {"2016-12-31T23:59:60Z", 1483228800000},  // leap second: the next second
      {"2024-02-29T00:00:00Z", 1709164800000},
      // Without an offset: UTC, but only with an upper-case T.
      {"2025-01-02T03:04:05.678", 1735787045678},
      {"2025-01-02T03:04:05", 1735787045000},
      {"2025-1-2T3:4:5", 1735787045000},
      {"2025-01-02 03:04:05", std::nullopt},
      {"2025-01-02t03:04:05", std::nullopt},
      // Not times.
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2025-01-02", std::nullopt},
      {"2025-01-02T03:04:05.Z", std::nullopt},
      {"2025-01-02T03:04:05.", std::nullopt},
      {"2025-01-02T03:04:05+0800", std::nullopt},
      {"2025-01-02T03:04:05+08", std::nullopt},
      {"2025-01-02T03:04:05+24:00", std::nullopt},
      {"2025-02-30T03:04:05Z", std::nullopt},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2025-13-02T03:04:05Z", std::nullopt},
      {"2025-01-02T24:00:00Z", std::nullopt},
      {"2025-01-02T03:60:00Z", std::nullopt},
      {"2025-01-02T03:04:05Z ", std::nullopt},
      {" 2025-01-02T03:04:05Z", std::nullopt},
      {"2025-01-02T03:04:05+00:00+00:00", std::nullopt},
      {"20250-01-02T03:04:05", std::nullopt},
      {"+40000-01-02T03:04:05", std::nullopt},  // beyond the calendar's years
      {"-0001-01-01T00:00:00", -62198755200000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_text(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace kestrune::adapters::qwenwork
