/*
 * Pins the text that the JSON writer produces, with most of the attention on floating-point
 * numbers. Fixed tables settle the layout at the edges, and random values from fixed seeds check
 * the whole-number rule and the exact round trip. The last test compares everything except floats
 * with the JSON library's own output.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace kestrune::json {
namespace {

TEST(JsonWrite, FloatsInShortestDigitsWithTheExponentOnlyAtTheEnds) {
  // Plain digits run from 1e-5 up to just below 1e16, with the exponent form on either side. The
  // literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already ...992
  // before it is written.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {12.34, "12.34"},
      {1500.0, "1500.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {1.2345678901234568e20, "1.2345678901234568e20"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {0.000015, "0.000015"},
      {1.2345e-5, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1e-7, "-1e-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(Json(c.value)), c.text) << c.text;
  // JSON has no notation for infinity or NaN, so both become null.
  EXPECT_EQ(dump(Json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(dump(Json(std::nan(""))), "null");
}

// Whole numbers are written as their integer and ".0" up to 1e16, and in the
// exponent form from there on.
TEST(JsonWrite, WholeNumbersAsIntegersBelow1e16) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // Gives values from -2e16 to just under 2e16, so that both sides of the 1e16 limit are met.
    int64_t n = static_cast<int64_t>(rng() % 40'000'000'000'000'000ull) - 20'000'000'000'000'000ll;
    // Every second value is divided by up to 1e12 to bring in short numbers. The divisor is cast
    // to signed because an unsigned one would turn a negative `n` into a huge positive value.
    if (i % 2) n /= static_cast<int64_t>(1 + rng() % 1'000'000'000'000ull);
    double v = static_cast<double>(n);
    if (std::fabs(v) >= 1e16) {
      EXPECT_NE(float_text(v).find('e'), std::string::npos) << n;
      continue;
    }
    // Compares with `v` and not `n`, as the conversion to double may have rounded:
    // 9007199254740993 becomes 9007199254740992.
    EXPECT_EQ(float_text(v), std::to_string(static_cast<int64_t>(v)) + ".0") << n;
  }
  // The largest double below 1e16; neighbours are 2 apart at this size.
  EXPECT_EQ(float_text(9999999999999998.0), "9999999999999998.0");
  EXPECT_EQ(float_text(-9999999999999998.0), "-9999999999999998.0");
}

TEST(JsonWrite, EveryFloatReadsBackToItself) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values, so that all exponents and subnormal numbers can turn
    // up.
    std::uint64_t bits = rng();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text = dump(Json(v));
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // Compares bytes because `==` would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    // Needs its own check, since `from_chars` also accepts a plus sign in the exponent.
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
  }
}

TEST(JsonWrite, OtherValuesAsTheLibraryWritesThem) {
  Json v = Json::object();
  v["b"] = true;
  v["a"] = Json::array({1, -9223372036854775807LL - 1, 18446744073709551615ULL, nullptr});
  v["s"] = "tab\there \"q\" \\ \x01 中文 \x7f";
  // Two bytes that are never valid in UTF-8; each becomes its own replacement character.
  v["bad"] = std::string("x\xff\xfey");
  v["e"] = Json::object();
  v["l"] = Json::array();
  v["k\n"] = "plain";
  // The library throws on invalid UTF-8 by default, hence the replace handler. The value holds no
  // float, as the two differ there.
  EXPECT_EQ(dump(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(dump(v),
            "{\"b\":true,\"a\":[1,-9223372036854775808,18446744073709551615,null],"
            "\"s\":\"tab\\there \\\"q\\\" \\\\ \\u0001 中文 "
            "\x7f\",\"bad\":\"x\xEF\xBF\xBD\xEF\xBF\xBDy\","
            "\"e\":{},\"l\":[],\"k\\n\":\"plain\"}");
}

}  // namespace
}  // namespace kestrune::json
