#pragma once
// Tolerant readers of the products' number, flag and list fields. A well-formed
// value of an unexpected kind is consumed and read as absent (or an empty
// list), so that one odd field never costs the whole record.

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/read.hpp"

namespace kestrune::json {

// The text, trimmed of Unicode white space at both ends, as a decimal
// floating-point number: optional sign, digits with an optional point and
// exponent, or inf, infinity and nan in any letter case. Absent when it does
// not read, and also when the value is not finite: a NaN or an infinity would
// only poison the sums and columns it reaches.
std::optional<double> number_from_text(std::string_view text);

// The text, trimmed and ASCII lower-cased, is exactly "1", "yes" or "true".
bool flag_from_text(std::string_view text);

// A number (integers converted), or a string read by number_from_text; any
// other kind is absent.
std::optional<double> read_number(Element v);

// true and false; a number is true when not zero; a string by flag_from_text;
// null, arrays and objects are absent.
std::optional<bool> read_flag(Element v);

// An array gives one record per element (read by `read`, Element ->
// Result<R>), null elements skipped; an element of another kind fails with
// the record's own error. A value that is not an array gives an empty list.
template <typename Read>
auto read_list(Element v, Read&& read)
    -> Result<std::vector<typename std::invoke_result_t<Read, Element>::value_type>> {
  using R = typename std::invoke_result_t<Read, Element>::value_type;
  std::vector<R> out;
  if (v.type() != simdjson::dom::element_type::ARRAY) return out;
  for (Element item : simdjson::dom::array(v)) {
    if (item.is_null()) continue;
    auto r = TRY(read(item));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kestrune::json
