#pragma once
// The IN lists of the store's statements. Only placeholder lists are ever
// built into SQL text; the values themselves are always bound.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.hpp"

namespace kestrune::store {

// Values of one IN list per statement, and (agent, session id) pairs of the
// pair condition: each bounds a statement to 300 list parameters.
inline constexpr size_t kIdChunk = 300;
inline constexpr size_t kPairChunk = 150;

// "(?, ?, ?)" for 3; "()" for 0, an empty list that SQLite accepts and that
// matches nothing.
std::string sql_placeholders(size_t n);

// The texts bound for the agent and kind lists, in list order.
std::vector<std::string_view> agents_to_text(std::span<const model::Agent> agents);
std::vector<std::string_view> session_kinds_to_text(std::span<const model::SessionKind> kinds);

// Splits [0, n) into consecutive pieces of at most `chunk`, calling
// each(begin, end) in order until one returns false-y (an error result).
template <typename Each>
auto for_each_chunk(size_t n, size_t chunk, Each&& each) -> decltype(each(size_t{}, size_t{})) {
  for (size_t begin = 0; begin < n; begin += chunk) {
    size_t end = begin + chunk < n ? begin + chunk : n;
    if (auto r = each(begin, end); !r) return r;
  }
  return {};
}

}  // namespace kestrune::store
