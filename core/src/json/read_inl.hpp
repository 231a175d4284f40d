/*
 * Walks a record in either of its JSON forms, object or positional array, and hands each present
 * field to a callback by its index in the shape, while a second template wraps a record reader so
 * that null becomes absent.
 */
#pragma once
// Template bodies of json/read.hpp.

#include <fmt/format.h>

#include <bitset>

namespace kestrune::json {

template <typename OnField>
Result<void> visit_record(Element v, const RecordShape& shape, OnField&& on_field) {
  using simdjson::dom::element_type;
  if (v.type() == element_type::OBJECT) {
    // One bit per field index; test throws past 63, so a shape can have at most 64 fields.
    std::bitset<64> seen;
    for (auto [key, value] : simdjson::dom::object(v)) {
      size_t index = shape.fields.size();
      for (size_t i = 0; i < shape.fields.size(); ++i) {
        // The first byte settles most mismatches without a call to memcmp.
        std::string_view field = shape.fields[i];
        // The sizes are equal here, so an empty key means an empty field too, and key.empty()
        // keeps both [0] reads from running.
        if (field.size() == key.size() && (key.empty() || field[0] == key[0]) && field == key) {
          index = i;
          break;
        }
      }
      if (index == shape.fields.size()) continue;
      if (seen.test(index)) return platform::text_error(duplicate_field(key));
      seen.set(index);
      TRY(on_field(index, value));
    }
    return {};
  }
  if (v.type() == element_type::ARRAY) {
    simdjson::dom::array arr(v);
    size_t n = arr.size();
    // With five fields and a minimum of three, lengths 3 to 5 pass, and the trailing fields left
    // out get no on_field call.
    if (n < shape.min_positional) {
      return platform::text_error(
          fmt::format("invalid length {}, expected {}", n, positional_expectation(shape)));
    }
    if (n > shape.fields.size()) {
      return platform::text_error(
          fmt::format("invalid length {}, expected fewer elements in array", n));
    }
    size_t index = 0;
    for (Element value : arr) {
      TRY(on_field(index++, value));
    }
    return {};
  }
  return platform::text_error(invalid_type(v, fmt::format("struct {}", shape.name)));
}

template <typename Read>
auto read_optional_record(Element v, Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read, Element>::value_type>> {
  using R = typename std::invoke_result_t<Read, Element>::value_type;
  // Tested first, so read never has to handle null itself.
  if (v.is_null()) return std::optional<R>();
  auto r = TRY(read(v));
  return std::optional<R>(std::move(r));
}

}  // namespace kestrune::json
