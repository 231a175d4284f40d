#pragma once
// Reading the store's rows by column position; resolve_columns finds the
// positions of named columns once per statement. A reader collects the first
// error of a row so that a mapping reads as a list of columns, and the
// enumerations and JSON columns convert with the texts every reader shares.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/statement.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"

namespace kestrune::store {

// The conversion failure of a stored enumeration text that names no value:
// "column {} holds a value this build does not know", as a database error.
model::CoreError unknown_column_value_error(std::string_view column);

// The positions of named columns in one statement, found once and used for
// every row it gives.
template <size_t N>
model::Result<std::array<int, N>> resolve_columns(const db::Statement& stmt,
                                                  const std::array<std::string_view, N>& names) {
  std::array<int, N> out{};
  for (size_t i = 0; i < N; ++i) {
    auto index = TRY(stmt.column_index(names[i]));
    out[i] = index;
  }
  return out;
}

class RowReader {
 public:
  explicit RowReader(const db::Statement& stmt) : stmt_(stmt) {}

  int64_t i64(int index);
  std::optional<int64_t> optional_i64(int index);
  // Any value other than 0 is true.
  bool flag(int index);
  // Reals take an integer as its floating-point value.
  double f64(int index);
  std::optional<double> optional_f64(int index);
  std::string text(int index);
  std::optional<std::string> optional_text(int index);
  // Views that last until the statement's next step.
  std::string_view text_view(int index);
  std::optional<std::string_view> optional_text_view(int index);

  // Enumerations; `column` names the column in the unknown-value error.
  model::Agent agent(int index, std::string_view column);
  model::SessionKind session_kind(int index, std::string_view column);
  model::StepKind step_kind(int index, std::string_view column);
  model::Bucket bucket(int index, std::string_view column);
  model::DurationSource duration_source(int index, std::string_view column);

  // NULL is no context; a text must be a ContextUsage object.
  std::optional<model::ContextUsage> context(int index);
  // A Warnings object; anything else fails the row.
  model::Warnings warnings(int index);

  // The first error met, if any; once set, later reads do nothing.
  const std::optional<model::CoreError>& error() const { return error_; }
  // That error as a result, for TRY at the end of a row.
  model::Result<void> status() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  template <typename T>
  T take(model::Result<T> r);
  template <typename E>
  E enumeration(int index, std::string_view column,
                std::optional<E> (*from_text)(std::string_view));
  model::CoreError conversion_error(int index, std::string_view message) const;

  const db::Statement& stmt_;
  std::optional<model::CoreError> error_;
};

}  // namespace kestrune::store
