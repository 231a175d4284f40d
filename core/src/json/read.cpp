#include "json/read.hpp"

#include <fmt/format.h>

namespace kestrune::json {

ReadResult<Element> parse(simdjson::dom::parser& parser, std::string_view text) {
  Element root;
  auto err = parser.parse(text.data(), text.size(), true).get(root);
  if (err) return std::unexpected(std::string(simdjson::error_message(err)));
  return root;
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

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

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

}  // namespace kestrune::json
