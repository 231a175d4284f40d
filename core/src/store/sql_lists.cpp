/*
 * Builds the two halves of an IN list, the placeholders and the texts bound to them, with one text
 * per enum value in input order.
 */
#include "store/sql_lists.hpp"

namespace kestrune::store {

std::string sql_placeholders(size_t n) {
  std::string out = "(";
  // The separator precedes each item but the first: n = 2 gives "(?, ?)".
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  out += ')';
  return out;
}

std::vector<std::string_view> agents_to_text(std::span<const model::Agent> agents) {
  std::vector<std::string_view> out;
  out.reserve(agents.size());
  for (model::Agent a : agents) out.push_back(model::to_text(a));
  return out;
}

std::vector<std::string_view> session_kinds_to_text(std::span<const model::SessionKind> kinds) {
  std::vector<std::string_view> out;
  out.reserve(kinds.size());
  for (model::SessionKind k : kinds) out.push_back(model::to_text(k));
  return out;
}

}  // namespace kestrune::store
