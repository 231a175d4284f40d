#pragma once
// Reading a decimal number text into a double without the C locale (a
// desktop session may set a locale whose decimal point is a comma).

#include <optional>
#include <string_view>

namespace kestrune::json {

struct Decimal {
  double value = 0;
  // The magnitude is beyond the largest double: the value is an infinity.
  bool overflow = false;
};

// An optional sign, digits with an optional point (a digit on at least one
// side) and an optional exponent, and nothing else. Values too small for a
// double read as zero.
std::optional<Decimal> read_decimal(std::string_view text);

}  // namespace kestrune::json
