/*
 * Lists the distinct keys of a JSON object, either as views into a parsed document or, from text,
 * as owned strings.
 */
#include "adapters/record_fields.hpp"

#include <algorithm>

namespace kestrune::adapters {

std::optional<std::vector<std::string_view>> record_keys(json::Element v) {
  if (v.type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
  std::vector<std::string_view> keys;
  for (auto [key, value] : simdjson::dom::object(v)) keys.push_back(key);
  std::ranges::sort(keys);
  // unique drops only neighbouring repeats, hence the sort: b, a, b becomes a, b, b and then a, b.
  auto dup = std::ranges::unique(keys);
  keys.erase(dup.begin(), dup.end());
  return keys;
}

std::optional<std::vector<std::string>> record_keys(std::string_view text) {
  thread_local simdjson::dom::parser parser = json::make_record_parser();
  auto root = json::parse(parser, text);
  if (!root) return std::nullopt;
  auto views = record_keys(*root);
  if (!views) return std::nullopt;
  // Copied, because the views die when this thread's parser is used again.
  return std::vector<std::string>(views->begin(), views->end());
}

}  // namespace kestrune::adapters
