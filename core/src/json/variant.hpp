#pragma once
// Reading an enumeration by its name: the string "name", or an object whose
// only key is the name and whose value is null (the tagged form of a value
// without payload). Names match exactly: case and length count. The error
// lists the accepted names: "unknown variant `x`, expected `a` or `b`",
// "…, expected one of `a`, `b`, `c`".

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace kestrune::json {

// "`a` or `b`", "one of `a`, `b`, `c`". E's names come from to_text(E).
template <typename E, size_t N>
std::string expected_names(const std::array<E, N>& values) {
  if constexpr (N == 2) return fmt::format("`{}` or `{}`", to_text(values[0]), to_text(values[1]));
  std::string out = "one of ";
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", to_text(values[i]));
  }
  return out;
}

template <typename E, size_t N>
Result<E> read_variant(Element v, const std::array<E, N>& values) {
  using simdjson::dom::element_type;
  std::string_view name;
  if (v.type() == element_type::STRING) {
    name = std::string_view(v);
  } else if (v.type() == element_type::OBJECT) {
    simdjson::dom::object obj(v);
    if (obj.size() != 1)
      return platform::text_error("invalid value: map, expected map with a single key");
    auto [key, value] = *obj.begin();
    if (value.type() != element_type::NULL_VALUE)
      return platform::text_error(invalid_type(value, "unit"));
    name = key;
  } else {
    return platform::text_error(invalid_type(v, "string or map"));
  }
  for (E e : values)
    if (to_text(e) == name) return e;
  return platform::text_error(
      fmt::format("unknown variant `{}`, expected {}", name, expected_names(values)));
}

// An array of names; repeated names stay in the list.
template <typename E, size_t N>
Result<std::vector<E>> read_variants(Element v, const std::array<E, N>& values) {
  if (v.type() != simdjson::dom::element_type::ARRAY)
    return platform::text_error(invalid_type(v, "a sequence"));
  std::vector<E> out;
  for (Element item : simdjson::dom::array(v)) {
    auto e = TRY(read_variant(item, values));
    out.push_back(e);
  }
  return out;
}

}  // namespace kestrune::json
