#pragma once
// The IN lists of the store's statements. Only placeholder lists are ever
// built into SQL text; the values themselves are always bound.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.hpp"
#include "model/enums.hpp"

namespace kestrune::store {

// Values of one IN list per statement, and (agent, session id) pairs of the
// pair condition: each bounds a statement to 300 list parameters.
inline constexpr size_t kIdChunk = 300;
inline constexpr size_t kPairChunk = 150;

// "(?, ?, ?)" for 3; "()" for 0, an empty list that SQLite accepts and that
// matches nothing.
std::string sql_placeholders(size_t n);

// "a, b, c": what `item` gives for each column of a row's column table, the
// empty ones left out; a select or insert list.
template <typename Columns, typename Item>
std::string column_list(const Columns& columns, Item&& item) {
  std::string out;
  for (const auto& c : columns) {
    std::string text(item(c));
    if (text.empty()) continue;
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// The `name` of each column of a row's column table, in order.
template <typename Column, size_t N>
constexpr std::array<std::string_view, N> column_names(const std::array<Column, N>& columns) {
  std::array<std::string_view, N> names{};
  for (size_t i = 0; i < N; ++i) names[i] = columns[i].name;
  return names;
}

// The texts bound for the agent and kind lists, in list order.
std::vector<std::string_view> agents_to_text(std::span<const model::Agent> agents);
std::vector<std::string_view> session_kinds_to_text(std::span<const model::SessionKind> kinds);

// Binds values to ?1, ?2, … in the order given. A count that differs from
// the statement's parameter count is SQLite's invalid-parameter-count error,
// reported by finish() rather than by a binding out of range.
class Binder {
 public:
  explicit Binder(db::Statement& stmt) : stmt_(stmt), capacity_(stmt.parameter_count()) {}

  template <typename T>
  Binder& value(const T& v) {
    ++count_;
    if (result_ && count_ <= capacity_) result_ = stmt_.bind(count_, v);
    return *this;
  }
  template <typename Range>
  Binder& values(const Range& range) {
    for (const auto& v : range) value(v);
    return *this;
  }
  model::Result<void> finish() const {
    TRY(result_);
    return stmt_.check_parameter_count(count_);
  }

 private:
  db::Statement& stmt_;
  int capacity_;
  int count_ = 0;
  model::Result<void> result_;
};

}  // namespace kestrune::store
