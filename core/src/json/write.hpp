#pragma once
// Writing JSON texts: members in insertion (field) order, compact, doubles in
// their shortest round-trip digits (plain decimals from 1e-5 to below 1e16 with
// ".0" on integral values, else 1e21 / 1.5e-7 without "+" or leading exponent
// zeros), non-finite values as null, invalid UTF-8 in strings replaced by U+FFFD.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrune::json {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value);

// One double as dump writes it ("2.0", "1.5", "1e21"; "null" when not finite).
std::string float_text(double v);
// The same text added to the end of `out`.
void append_float(std::string& out, double v);

// null for an absent or non-finite number.
Json number_or_null(std::optional<double> v);

template <typename T>
Json value_or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace kestrune::json
