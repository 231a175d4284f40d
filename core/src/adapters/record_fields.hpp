#pragma once
// Which keys the products' records carry: the raw material of the structure
// fingerprints. Every adapter records its records' kinds and keys this way.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace kestrune::adapters {

// The Structure's `fields` member: kind -> field names, both in byte order.
using StructureFields = std::map<std::string, std::set<std::string>>;

// The top-level keys of a JSON object text, each once, in ascending byte
// order. Absent for anything else: not an object, malformed, nested deeper
// than the reading limit, trailing text, an empty text. Never an error.
std::optional<std::vector<std::string>> record_keys(std::string_view text);

// The same for a value already parsed (views into its document); absent when
// it is not an object.
std::optional<std::vector<std::string_view>> record_keys(json::Element v);

// Adds the names to the kind's set, creating the set when the kind is new.
template <typename Names>
void add_record_fields(StructureFields& fields, std::string_view kind, Names&& names) {
  std::set<std::string>& set = fields[std::string(kind)];
  for (auto&& name : names) set.insert(std::string(std::forward<decltype(name)>(name)));
}

}  // namespace kestrune::adapters
