#include "json/read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "json/decimal.hpp"
#include "json/write.hpp"

namespace kestrune::json {

namespace {

// simdjson refuses a container at its depth limit unless the container is
// empty, so a record parser runs at kMaxNesting and the rare document that
// trips it is parsed again one level deeper and measured.
constexpr size_t kCheckDepth = kMaxNesting + 2;

size_t nesting(Element v) {
  using simdjson::dom::element_type;
  size_t inner = 0;
  if (v.type() == element_type::ARRAY) {
    for (Element item : simdjson::dom::array(v)) inner = std::max(inner, nesting(item));
    return inner + 1;
  }
  if (v.type() == element_type::OBJECT) {
    for (auto [key, value] : simdjson::dom::object(v)) inner = std::max(inner, nesting(value));
    return inner + 1;
  }
  return 0;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the JSON number at text[i], or i when no well-formed number starts there.
size_t number_end(std::string_view text, size_t i, bool& integral) {
  size_t j = i;
  if (j < text.size() && text[j] == '-') ++j;
  if (j == text.size() || !is_digit(text[j])) return i;
  if (text[j] == '0') {
    ++j;
  } else {
    while (j < text.size() && is_digit(text[j])) ++j;
  }
  integral = true;
  if (j < text.size() && text[j] == '.') {
    integral = false;
    ++j;
    if (j == text.size() || !is_digit(text[j])) return i;
    while (j < text.size() && is_digit(text[j])) ++j;
  }
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    integral = false;
    ++j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j == text.size() || !is_digit(text[j])) return i;
    while (j < text.size() && is_digit(text[j])) ++j;
  }
  return j;
}

bool fits_64_bits(std::string_view digits) {
  const char* first = digits.data();
  const char* last = first + digits.size();
  int64_t i = 0;
  uint64_t u = 0;
  return std::from_chars(first, last, i).ec == std::errc() ||
         std::from_chars(first, last, u).ec == std::errc();
}

// simdjson refuses numbers beyond its range: integers outside i64 and u64,
// and values that overflow a double. A product record is no worse for one of
// them, so such a text is rewritten and read again: an integer too large for
// 64 bits becomes the double it is (its digits with ".0"), an overflowing
// value (which could only read as an infinity) becomes null, which every
// field reads as absent. Malformed numbers stay as they are, and fail again.
std::optional<std::string> widen_numbers(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    bool integral = false;
    size_t end = number_end(text, i, integral);
    if (end == i) return std::nullopt;
    std::string_view token = text.substr(i, end - i);
    // A well-formed JSON number always reads as a decimal.
    if (read_decimal(token).value_or(Decimal{}).overflow) {
      out.append(text.substr(copied, i - copied)).append("null");
      copied = end;
      changed = true;
    } else if (integral && !fits_64_bits(token)) {
      out.append(text.substr(copied, end - copied)).append(".0");
      copied = end;
      changed = true;
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Result<Element> parse_bytes(simdjson::dom::parser& parser, std::string_view text, bool copy) {
  Element root;
  auto err = parser.parse(text.data(), text.size(), copy).get(root);
  if (err == simdjson::NUMBER_ERROR && parser.max_depth() == kMaxNesting) {
    if (auto widened = widen_numbers(text)) return parse_bytes(parser, *widened, true);
  }
  if (err == simdjson::DEPTH_ERROR && parser.max_depth() == kMaxNesting) {
    size_t capacity = parser.capacity();
    if (parser.allocate(capacity, kCheckDepth) == simdjson::SUCCESS) {
      err = parser.parse(text.data(), text.size(), copy).get(root);
      if (!err && nesting(root) > kMaxNesting) err = simdjson::DEPTH_ERROR;
      // Only the depth stack is resized; the parsed document stays valid.
      if (parser.allocate(capacity, kMaxNesting) != simdjson::SUCCESS) {
        err = simdjson::MEMALLOC;
      }
    }
  }
  if (err) return platform::text_error(std::string(simdjson::error_message(err)));
  return root;
}

}  // namespace

simdjson::dom::parser make_record_parser() {
  simdjson::dom::parser parser;
  if (parser.allocate(size_t{64} * 1024, kMaxNesting) != simdjson::SUCCESS) {
    // Short of memory: the smallest capacity still fixes the depth, and the
    // first parse grows it or fails with the allocation error.
    (void)!parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxNesting);
  }
  return parser;
}

Result<Element> parse(simdjson::dom::parser& parser, std::string_view text) {
  return parse_bytes(parser, text, true);
}

Result<Element> parse_padded(simdjson::dom::parser& parser, std::string_view text) {
  return parse_bytes(parser, text, false);
}

simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

std::string describe(Element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::STRING:
      return fmt::format("string \"{}\"", std::string_view(v));
    case element_type::INT64:
      return fmt::format("integer `{}`", int64_t(v));
    case element_type::UINT64:
      return fmt::format("integer `{}`", uint64_t(v));
    case element_type::DOUBLE:
      return fmt::format("floating point `{}`", float_text(double(v)));
    case element_type::BOOL:
      return fmt::format("boolean `{}`", bool(v));
    case element_type::NULL_VALUE:
      return "null";
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  return "value";
}

std::string invalid_type(Element v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

Result<uint64_t> read_u64(Element v) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::UINT64) return uint64_t(v);
  if (v.type() == element_type::INT64) {
    int64_t i = v;
    if (i >= 0) return static_cast<uint64_t>(i);
    return platform::text_error(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return platform::text_error(invalid_type(v, "u64"));
}

Result<int64_t> read_i64(Element v) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::INT64) return int64_t(v);
  if (v.type() == element_type::UINT64)
    return platform::text_error(
        fmt::format("invalid value: integer `{}`, expected i64", uint64_t(v)));
  return platform::text_error(invalid_type(v, "i64"));
}

Result<std::string_view> read_string(Element v) {
  if (v.type() == simdjson::dom::element_type::STRING) return std::string_view(v);
  return platform::text_error(invalid_type(v, "a string"));
}

Result<std::optional<std::string_view>> read_text(Element v) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::STRING) return std::optional<std::string_view>(std::string_view(v));
  if (v.type() == element_type::NULL_VALUE) return std::optional<std::string_view>();
  return platform::text_error(invalid_type(v, "a string"));
}

std::optional<Element> read_raw(Element v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

std::string positional_expectation(const RecordShape& shape) {
  size_t n = shape.fields.size();
  return fmt::format("struct {} with {} element{}", shape.name, n, n == 1 ? "" : "s");
}

}  // namespace kestrune::json
