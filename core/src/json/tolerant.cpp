#include "json/tolerant.hpp"

#include <cmath>
#include <string>

#include "json/decimal.hpp"

namespace kestrune::json {
namespace {

// The UTF-8 forms of the White_Space characters beyond ASCII.
constexpr std::string_view kWideSpaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                            "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                            "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

size_t space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.back())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (size_t n = space_prefix(s)) s.remove_prefix(n);
  while (size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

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
  std::string_view s = trim(text);
  std::string_view name = s;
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
  std::string_view s = trim(text);
  return s == "1" || equals_ignoring_case(s, "yes") || equals_ignoring_case(s, "true");
}

std::optional<double> read_number(Element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::INT64:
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
