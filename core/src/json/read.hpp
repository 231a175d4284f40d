#pragma once
// Reading JSON over simdjson's DOM, with the conventions of our records: a
// record is an object or a positional array; an unknown key is skipped, a key
// given twice is an error, trailing text is an error. Error texts follow the
// usual "invalid type: …, expected …" wording so that they read the same
// wherever they surface.

#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/error.hpp"

namespace kestrune::json {

using Element = simdjson::dom::element;
using platform::CoreError;
using platform::Result;

// Documents nested deeper than this many arrays or objects are refused.
inline constexpr size_t kMaxNesting = 128;

// A parser that refuses documents nested deeper than kMaxNesting. Product
// records are read through such parsers; one parser is reused for many texts.
simdjson::dom::parser make_record_parser();

// Parses one whole document; anything but white space after the value fails.
// The element lives until the parser's next parse.
Result<Element> parse(simdjson::dom::parser& parser, std::string_view text);

// As parse, without copying: the text must be followed by at least
// SIMDJSON_PADDING readable bytes (their content does not matter).
Result<Element> parse_padded(simdjson::dom::parser& parser, std::string_view text);

// A parser of the calling thread, for readers off the hot path.
simdjson::dom::parser& thread_parser();

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map": how an unexpected value is named in errors.
std::string describe(Element v);

std::string invalid_type(Element v, std::string_view expected);
std::string duplicate_field(std::string_view key);

// Strict readers.
Result<uint64_t> read_u64(Element v);
Result<int64_t> read_i64(Element v);
Result<std::string_view> read_string(Element v);

// Fields of product records, where JSON null stands for a missing key.
// A text field: a string, or null for absent; anything else is an error.
Result<std::optional<std::string_view>> read_text(Element v);
// A raw value kept for a later reading; null is absent.
std::optional<Element> read_raw(Element v);
// An optional record read by `read` (Element -> Result<R>); null is absent.
template <typename Read>
auto read_optional_record(Element v, Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read, Element>::value_type>>;

// The shape of a record: its name (for errors) and its field names in field
// order, which is also the positional order.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  // Elements a positional form must have at least (one past its last required
  // field); fewer is an "invalid length" error naming the record with all its fields.
  size_t min_positional = 0;
};

// Visits a record's present fields: on_field(index, value) for each member of
// an object whose key is a field (unknown keys skipped, a repeated key is an
// error) or for each element of an array (more elements than fields is an
// error). on_field returns Result<void>; its first error ends the visit.
template <typename OnField>
Result<void> visit_record(Element v, const RecordShape& shape, OnField&& on_field);

// "struct Name with N elements": what a too-short positional form was expected to be.
std::string positional_expectation(const RecordShape& shape);

}  // namespace kestrune::json

#include "json/read_inl.hpp"
