/*
 * Checks the lenient readers for numbers, flags and lists, which turn unusable input into an
 * absent value or an empty list instead of an error. Each test walks a table of JSON texts, parses
 * them with one shared parser and compares what the reader returns. Elements of a list are the
 * exception to the leniency, as a malformed one fails the whole list. Each parsed value is used
 * before the next parse, because the parser reuses its document.
 */
#include "json/tolerant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "json/read.hpp"

namespace kestrune::json {
namespace {

struct NumberCase {
  const char* json;
  std::optional<double> expected;
};

TEST(TolerantNumber, Cases) {
  // Text is trimmed before it is read, including the ideographic and no-break spaces and an
  // escaped newline. The two ends of the range differ: a value too small, such as `1e-400`,
  // becomes 0, while one too large is absent.
  const NumberCase cases[] = {
      {"42", 42},
      {"-3.5", -3.5},
      {"18446744073709551615", 18446744073709551615.0},
      {"-123456789012345678901", -123456789012345678901.0},
      {"1e999", std::nullopt},
      {"1e-999", 0},
      {R"("42")", 42},
      {R"(" 1.5e3 ")", 1500},
      {R"("+7")", 7},
      {R"("-2E-1")", -0.2},
      {R"("1.")", 1},
      {R"(".5")", 0.5},
      {"\"\u3000 12\u00a0\\n\"", 12},
      {R"("1e-400")", 0},
      {R"("soon")", std::nullopt},
      {R"("")", std::nullopt},
      {R"(".")", std::nullopt},
      {R"("e5")", std::nullopt},
      {R"("1e")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("1_000")", std::nullopt},
      {R"("1 2")", std::nullopt},
      // Non-finite values read but are never kept.
      {R"("nan")", std::nullopt},
      {R"("-NaN")", std::nullopt},
      {R"("inf")", std::nullopt},
      {R"("-Infinity")", std::nullopt},
      {R"("1e999")", std::nullopt},
      {R"("-1e400")", std::nullopt},
      {R"("1e-99999999999")", 0},
      {R"("0.000e99999999")", 0},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"[1, 2]", std::nullopt},
  };
  simdjson::dom::parser parser = make_record_parser();
  for (const NumberCase& c : cases) {
    auto v = parse(parser, c.json);
    // Stops the test here, as the next line dereferences the value.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(read_number(*v), c.expected) << c.json;
  }
  // Negative zero equals zero under `==`, so the table could not notice a lost sign; the sign bit
  // is checked instead.
  auto zero = parse(parser, R"("-0")");
  ASSERT_TRUE(zero);
  ASSERT_TRUE(read_number(*zero));
  EXPECT_TRUE(std::signbit(*read_number(*zero)));
}

struct FlagCase {
  const char* json;
  std::optional<bool> expected;
};

TEST(TolerantFlag, Cases) {
  // Any number other than zero is true. Text is trimmed and compared without regard to case, and
  // text that is not recognised is false rather than absent: `"y"` and even `"01"` give false.
  // Only null, lists and objects give no answer in these cases.
  const FlagCase cases[] = {
      {"true", true},         {"false", false},
      {"0", false},           {"0.0", false},
      {"-0.0", false},        {"-2", true},
      {"0.5", true},          {"18446744073709551615", true},
      {R"("Yes")", true},     {R"(" TRUE ")", true},
      {R"("1")", true},       {R"("no")", false},
      {R"("01")", false},     {R"("")", false},
      {R"("y")", false},      {R"("true!")", false},
      {"null", std::nullopt}, {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  simdjson::dom::parser parser = make_record_parser();
  for (const FlagCase& c : cases) {
    auto v = parse(parser, c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(read_flag(*v), c.expected) << c.json;
  }
}

// A one-field record standing in for the products' list elements.
Result<std::optional<double>> read_item(Element v) {
  static constexpr std::string_view kFields[] = {"n"};
  // A required length of 0 lets `[]` stand for an item without a number, while `[1, 2]` is still
  // too long for the single field.
  static constexpr RecordShape kShape{"Item", kFields, 0};
  std::optional<double> n;
  TRY(visit_record(v, kShape, [&](size_t, Element f) -> Result<void> {
    // The index is ignored because the shape has one field, so every call is for `n`.
    n = read_number(f);
    return {};
  }));
  return n;
}

struct ListCase {
  const char* json;
  std::string expected;  // the items, or the error
};

TEST(TolerantList, Cases) {
  // A null element is dropped but an empty record is kept, so the four elements of the first row
  // give three items. A lone record is not wrapped into a list: like any other value that is not
  // an array, it gives an empty one.
  const ListCase cases[] = {
      {R"([{"n": 10}, null, {"n": "5"}, {}])", "10 5 - "},
      {R"([[3], []])", "3 - "},
      {R"({"n": 10})", ""},
      {"null", ""},
      {"7", ""},
      {R"("x")", ""},
      {"[3]", "invalid type: integer `3`, expected struct Item"},
      {R"(["x"])", "invalid type: string \"x\", expected struct Item"},
      {"[[1, 2]]", "invalid length 2, expected fewer elements in array"},
  };
  simdjson::dom::parser parser = make_record_parser();
  for (const ListCase& c : cases) {
    auto v = parse(parser, c.json);
    ASSERT_TRUE(v) << c.json;
    auto list = read_list(*v, read_item);
    std::string got;
    if (list) {
      // The space after each item separates an empty list, ``, from a list with one absent number,
      // `- `. The cast drops fractions, so the cases keep to whole numbers.
      for (const auto& n : *list) got += (n ? std::to_string(static_cast<int>(*n)) : "-") + " ";
    } else {
      got = list.error().display();
    }
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

}  // namespace
}  // namespace kestrune::json
