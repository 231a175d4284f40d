// The reading rules shared by every product record: unknown keys skipped, a
// repeated key refused, null as absent, the positional form with its required
// length, the record's name in type errors, and the nesting limit.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/read.hpp"
#include "json/tolerant.hpp"

namespace kestrune::json {
namespace {

// Target of the test reader. An empty `text` or `number` stands for both a missing key and a null,
// so the cases cannot tell those two apart.
struct Sample {
  std::optional<std::string> text;
  std::optional<double> number;
  bool present = false;
};

// Fields 0 and 1 are required in positional form, field 2 is not.
constexpr std::string_view kSampleFields[] = {"text", "number", "present"};
// The 2 is the shortest list accepted, while the three names set the longest. A list of one
// element is refused with a message that names all 3 elements, not the 2 required.
constexpr RecordShape kSampleShape{"Sample", kSampleFields, 2};

// The switch works on the field's place in `kSampleFields`, whether it came by key or by position,
// so the order of that array and the case labels must change together.
Result<Sample> read_sample(Element v) {
  Sample s;
  TRY(visit_record(v, kSampleShape, [&](size_t i, Element f) -> Result<void> {
    switch (i) {
      case 0: {
        // A wrong type ends the whole record here through `TRY`, so `{"text": 5}` is an error.
        // Null passes as an empty optional and leaves `text` unset. The copy into a string frees
        // the sample from the parser's memory.
        auto t = TRY(read_text(f));
        if (t) s.text = std::string(*t);
        return {};
      }
      case 1:
        // There is no `TRY` because this reader has no error to hand on: `[1, 2]` simply becomes
        // an absent number and the other fields still read.
        s.number = read_number(f);
        return {};
      default:
        // The value is not looked at, so `null` and `false` both set the flag. It records that the
        // visitor was called for field 2, which shows that null fields are visited too.
        s.present = true;
        return {};
    }
  }));
  return s;
}

// Folds the three possible endings into one string for the table: a failed parse, a refused
// record, or the fields read. The parser is local and declared first because simdjson elements
// point into its document and must not outlive it.
std::string outcome(std::string_view json) {
  simdjson::dom::parser parser = make_record_parser();
  auto root = parse(parser, json);
  if (!root) return "parse error";
  auto s = read_sample(*root);
  if (!s) return s.error().display();
  // Absent values print as `-`, so text "a" with number 1 and the flag gives `a 1 present`, and an
  // empty record gives `- -`.
  return (s->text ? *s->text : "-") + " " + (s->number ? fmt::format("{}", *s->number) : "-") +
         (s->present ? " present" : "");
}

struct Case {
  std::string json;
  std::string expected;
};

// With an empty `inner` the innermost pair is an empty array, which still counts as a level:
// `nested(2, "")` is `[[]]`, two deep. The parentheses pick the count-and-character constructor of
// the string.
std::string nested(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(RecordReading, Cases) {
  // The nesting rows pin the limit at 128 containers, with scalars not counted. An outer object
  // takes one level, so 127 arrays inside it pass and 128 fail. Repeats are judged by key and not
  // by value, hence two nulls for `text` are refused, while a repeated unknown key is skipped.
  const Case cases[] = {
      {R"({"text": "a", "number": 1, "present": null})", "a 1 present"},
      {R"({})", "- -"},
      {R"({"text": null, "number": null})", "- -"},
      {R"({"Text": "case matters", "unknown": {"deep": [[[{"x": [1]}]]]}})", "- -"},
      {R"({"other": 1, "other": 2})", "- -"},
      {R"({"text": "a", "text": "b"})", "duplicate field `text`"},
      {R"({"text": null, "text": null})", "duplicate field `text`"},
      {R"({"text": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"text": ["a"]})", "invalid type: sequence, expected a string"},
      {R"({"number": [1, 2], "text": "still reads"})", "still reads -"},
      {R"(["a", 2])", "a 2"},
      {R"(["a", 2, false])", "a 2 present"},
      {R"([null, null, null])", "- - present"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a", 2, 3, 4])", "invalid length 4, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct Sample"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {R"({"text": "a"} x)", "parse error"},
      // Numbers beyond simdjson's range: a wide integer reads as the double it
      // is, an overflowing value as absent; the rest of the record still reads.
      {R"({"number": 123456789012345678901, "text": "wide"})", "wide 1.2345678901234568e+20"},
      {R"({"number": -1e400, "text": "x 1e999 \" 1e999"})", "x 1e999 \" 1e999 -"},
      {R"({"number": 1E+999, "unknown": [99999999999999999999999, 1e-999]})", "- -"},
      {R"({"text": 1e999, "number": 2})", "- 2"},
      {R"({"number": 01, "other": 1e999})", "parse error"},
      {R"({"number": 1., "other": 1e999})", "parse error"},
      {R"({"number": -, "other": 1e999})", "parse error"},
      {" \r\n\t{\"text\": \"a\"} \r\n", "a -"},
      {R"({"text": "a")", "parse error"},
      {"{\"unknown\": " + nested(127, "1") + "}", "- -"},
      {"{\"unknown\": " + nested(128, "1") + "}", "parse error"},
      {nested(128, ""), "invalid length 1, expected struct Sample with 3 elements"},
      {nested(129, "1"), "parse error"},
      {nested(129, ""), "parse error"},
      {"{\"unknown\": " + nested(128, "") + "}", "parse error"},
      {"{\"unknown\": " + nested(126, "{\"a\": 1}") + "}", "- -"},
      {"{\"unknown\": " + nested(127, "{}") + "}", "parse error"},
      {nested(300, ""), "parse error"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.json), c.expected) << c.json;
}

TEST(RecordReading, OneFieldRecordsNameOneElement) {
  static constexpr std::string_view kFields[] = {"skill"};
  static constexpr RecordShape kShape{"SkillArgs", kFields, 1};
  EXPECT_EQ(positional_expectation(kShape), "struct SkillArgs with 1 element");
  simdjson::dom::parser parser = make_record_parser();
  auto root = parse(parser, "[]");
  ASSERT_TRUE(root);
  // The visitor accepts anything, so the failure can only come from the length check.
  auto r = visit_record(*root, kShape, [](size_t, Element) -> Result<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid length 0, expected struct SkillArgs with 1 element");
}

// Two layers are checked: the result says whether reading worked, and the optional inside it
// whether there was a record. A wrong type other than null still gives the reader's own error.
TEST(RecordReading, OptionalRecordTakesNullAsAbsent) {
  simdjson::dom::parser parser = make_record_parser();
  auto null_value = parse(parser, "null");
  ASSERT_TRUE(null_value);
  auto absent = read_optional_record(*null_value, read_sample);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // A simdjson parser keeps one document at a time, so `null_value` must not be used after this
  // second parse.
  auto wrong = parse(parser, "3");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(read_optional_record(*wrong, read_sample).error().display(),
            "invalid type: integer `3`, expected struct Sample");
  EXPECT_FALSE(read_raw(*parse(parser, "null")));
  EXPECT_TRUE(read_raw(*parse(parser, "[1]")));
}

TEST(RecordReading, PaddedParseReadsInPlace) {
  std::string buffer = R"({"text": "in place"})";
  // Taken before the padding is added, so that the view passed on ends at the closing brace.
  size_t size = buffer.size();
  // The filler is `x` and not blanks, since a parser that read past the given size would then meet
  // stray text and fail. Appending may move the buffer, so the view is only made afterwards.
  buffer.append(simdjson::SIMDJSON_PADDING, 'x');
  simdjson::dom::parser parser = make_record_parser();
  auto root = parse_padded(parser, std::string_view(buffer.data(), size));
  ASSERT_TRUE(root);
  auto s = read_sample(*root);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "in place");
}

}  // namespace
}  // namespace kestrune::json
