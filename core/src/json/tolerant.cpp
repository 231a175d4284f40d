/*
 * Turns loosely typed JSON values into numbers and flags, giving absence instead of an error for
 * what cannot be used. The element readers switch on the JSON type and pass strings to the text
 * readers, which trim before they compare or parse. A caller therefore cannot tell an unusable
 * value from a null one.
 */
#include "json/tolerant.hpp"

#include <cmath>
#include <string>

#include "json/decimal.hpp"
#include "platform/clip.hpp"

namespace kestrune::json {
namespace {

// Only a is folded, and only its ASCII letters, so lower must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> number_from_text(std::string_view text) {
  std::string_view s = platform::trim_white_space(text);
  std::string_view name = s;
  // The sign is dropped for the word test alone; read_decimal below gets s with its sign.
  if (!name.empty() && (name.front() == '+' || name.front() == '-')) name.remove_prefix(1);
  // inf, infinity and nan read, but a non-finite value is never kept.
  if (equals_ignoring_case(name, "inf") || equals_ignoring_case(name, "infinity") ||
      equals_ignoring_case(name, "nan")) {
    return std::nullopt;
  }
  auto d = read_decimal(s);
  if (!d || d->overflow) return std::nullopt;
  return d->value;
}

bool flag_from_text(std::string_view text) {
  std::string_view s = platform::trim_white_space(text);
  // Other text, empty included, is false rather than absent; "1.0" is false as well, though the
  // number 1.0 reads as true.
  return s == "1" || equals_ignoring_case(s, "yes") || equals_ignoring_case(s, "true");
}

std::optional<double> read_number(Element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::INT64:
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(int64_t(v));
    case element_type::UINT64:
      return static_cast<double>(uint64_t(v));
    case element_type::DOUBLE: {
      double d = v;
      if (!std::isfinite(d)) return std::nullopt;
      return d;
    }
    case element_type::STRING:
      return number_from_text(std::string_view(v));
    // Booleans end here too, so true is not read as 1.
    default:
      return std::nullopt;
  }
}

std::optional<bool> read_flag(Element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::BOOL:
      return bool(v);
    case element_type::INT64:
      return int64_t(v) != 0;
    case element_type::UINT64:
      return uint64_t(v) != 0;
    case element_type::DOUBLE:
      return double(v) != 0.0;
    case element_type::STRING:
      return flag_from_text(std::string_view(v));
    default:
      return std::nullopt;
  }
}

}  // namespace kestrune::json
