#pragma once
// Reading JSON over simdjson's DOM, with the conventions of our records: a
// record is an object or a positional array; an unknown key is skipped, a key
// given twice is an error, trailing text is an error. Error texts follow the
// usual "invalid type: …, expected …" wording so that they read the same
// wherever they surface.

#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::json {

using Element = simdjson::dom::element;
using ReadError = std::string;
template <typename T>
using ReadResult = std::expected<T, ReadError>;

// Parses one whole document; anything but white space after the value fails.
// The element lives until the parser's next parse.
ReadResult<Element> parse(simdjson::dom::parser& parser, std::string_view text);

// A parser of the calling thread, for readers off the hot path.
simdjson::dom::parser& thread_parser();

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map": how an unexpected value is named in errors.
std::string describe(Element v);

std::string invalid_type(Element v, std::string_view expected);
std::string duplicate_field(std::string_view key);

// Strict readers.
ReadResult<uint64_t> read_u64(Element v);
ReadResult<int64_t> read_i64(Element v);
ReadResult<std::string_view> read_string(Element v);

// The shape of a record: its name (for errors) and its field names in field
// order, which is also the positional order.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  // Elements a positional form must have at least; fewer is an "invalid length"
  // error naming the record with all its fields.
  size_t min_positional = 0;
};

// Visits a record's present fields: on_field(index, value) for each member of
// an object whose key is a field (unknown keys skipped, a repeated key is an
// error) or for each element of an array (more elements than fields is an
// error). on_field returns ReadResult<void>; its first error ends the visit.
template <typename OnField>
ReadResult<void> visit_record(Element v, const RecordShape& shape, OnField&& on_field);

}  // namespace kestrune::json

#include "json/read_inl.hpp"
