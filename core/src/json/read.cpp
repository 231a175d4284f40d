#include "json/read.hpp"

#include <fmt/format.h>

#include <algorithm>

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

ReadResult<Element> parse_bytes(simdjson::dom::parser& parser, std::string_view text, bool copy) {
  Element root;
  auto err = parser.parse(text.data(), text.size(), copy).get(root);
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
  if (err) return std::unexpected(std::string(simdjson::error_message(err)));
  return root;
}

}  // namespace

simdjson::dom::parser make_record_parser() {
  simdjson::dom::parser parser;
  if (parser.allocate(64 * 1024, kMaxNesting) != simdjson::SUCCESS) {
    // Short of memory: the smallest capacity still fixes the depth, and the
    // first parse grows it or fails with the allocation error.
    (void)!parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxNesting);
  }
  return parser;
}

ReadResult<Element> parse(simdjson::dom::parser& parser, std::string_view text) {
  return parse_bytes(parser, text, true);
}

ReadResult<Element> parse_padded(simdjson::dom::parser& parser, std::string_view text) {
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
      return fmt::format("floating point `{}`", double(v));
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

ReadResult<uint64_t> read_u64(Element v) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::UINT64) return uint64_t(v);
  if (v.type() == element_type::INT64) {
    int64_t i = v;
    if (i >= 0) return static_cast<uint64_t>(i);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return std::unexpected(invalid_type(v, "u64"));
}

ReadResult<int64_t> read_i64(Element v) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::INT64) return int64_t(v);
  if (v.type() == element_type::UINT64)
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", uint64_t(v)));
  return std::unexpected(invalid_type(v, "i64"));
}

ReadResult<std::string_view> read_string(Element v) {
  if (v.type() == simdjson::dom::element_type::STRING) return std::string_view(v);
  return std::unexpected(invalid_type(v, "a string"));
}

ReadResult<std::optional<std::string_view>> read_text(Element v) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::STRING) return std::optional<std::string_view>(std::string_view(v));
  if (v.type() == element_type::NULL_VALUE) return std::optional<std::string_view>();
  return std::unexpected(invalid_type(v, "a string"));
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
