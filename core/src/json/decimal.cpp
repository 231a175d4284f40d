#include "json/decimal.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrune::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<Decimal> read_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // `lead` is the power of ten of the first significant digit plus one, so
  // that the value is 0.d... × 10^(lead + exponent): it tells an overflow
  // from an underflow when the value is out of a double's range.
  size_t i = 0, digits = 0;
  long lead = 0;
  bool significant = false;
  for (; i < s.size() && is_digit(s[i]); ++i, ++digits) {
    significant = significant || s[i] != '0';
    if (significant) ++lead;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]); ++i, ++digits) {
      if (significant) continue;
      if (s[i] == '0') {
        --lead;
      } else {
        significant = true;
      }
    }
  }
  if (digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  Decimal d;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d.value);
  if (ec == std::errc::result_out_of_range) {
    d.overflow = significant && lead + exponent > 0;
    d.value = d.overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  if (std::isinf(d.value)) d.overflow = true;
  if (negative) d.value = -d.value;
  return d;
}

}  // namespace kestrune::json
