/*
 * Turns the columns of a statement's current row into model values without a check after every
 * column. Plain reads hand the statement's result to take, which unwraps it or stores its error;
 * the enumeration and JSON readers then convert the text and may store an error of their own.
 * After a failure the reader gives back defaults, so a row's values count only once status() or
 * error() shows no failure.
 */
#include "store/row_reader.hpp"

#include <fmt/format.h>

#include "model/json_forms.hpp"

namespace kestrune::store {

model::CoreError unknown_column_value_error(std::string_view column) {
  return model::CoreError::database(model::unknown_value_error(column));
}

template <typename T>
T RowReader::take(model::Result<T> r) {
  if (error_) return T{};
  if (!r) {
    error_ = std::move(r.error());
    return T{};
  }
  return std::move(*r);
}

int64_t RowReader::i64(int index) {
  if (error_) return 0;
  return take(stmt_.get_i64(index));
}

// NULL and a failed read both come back empty; only error() tells them apart.
std::optional<int64_t> RowReader::optional_i64(int index) {
  if (error_) return std::nullopt;
  return take(stmt_.get_optional_i64(index));
}

bool RowReader::flag(int index) {
  return i64(index) != 0;
}

double RowReader::f64(int index) {
  if (error_) return 0;
  return take(stmt_.get_f64(index));
}

std::optional<double> RowReader::optional_f64(int index) {
  if (error_) return std::nullopt;
  return take(stmt_.get_optional_f64(index));
}

std::string RowReader::text(int index) {
  if (error_) return {};
  return take(stmt_.get_text(index));
}

std::optional<std::string> RowReader::optional_text(int index) {
  if (error_) return std::nullopt;
  return take(stmt_.get_optional_text(index));
}

template <typename E>
E RowReader::enumeration(int index, std::string_view column,
                         std::optional<E> (*from_text)(std::string_view)) {
  if (error_) return E{};
  std::string_view stored = take(stmt_.get_text_view(index));
  // A failed read leaves an empty text here; converting it anyway could replace the real error
  // with an unknown-value one.
  if (error_) return E{};
  auto value = from_text(stored);
  if (!value) {
    error_ = unknown_column_value_error(column);
    return E{};
  }
  return *value;
}

model::Agent RowReader::agent(int index, std::string_view column) {
  return enumeration(index, column, &model::agent_from_text);
}
model::SessionKind RowReader::session_kind(int index, std::string_view column) {
  return enumeration(index, column, &model::session_kind_from_text);
}
model::StepKind RowReader::step_kind(int index, std::string_view column) {
  return enumeration(index, column, &model::step_kind_from_text);
}
model::Bucket RowReader::bucket(int index, std::string_view column) {
  return enumeration(index, column, &model::bucket_from_text);
}
model::DurationSource RowReader::duration_source(int index, std::string_view column) {
  return enumeration(index, column, &model::duration_source_from_text);
}

model::CoreError RowReader::conversion_error(int index, std::string_view message) const {
  // The index is the position in the statement, counted from 0: bad JSON in the thirteenth
  // selected column reads "at index: 12", followed by the parser's message.
  return model::CoreError::database(
      fmt::format("Conversion error from type Text at index: {}, {}", index, message));
}

std::optional<std::string_view> RowReader::optional_text_view(int index) {
  if (error_) return std::nullopt;
  return take(stmt_.get_optional_text_view(index));
}

std::string_view RowReader::text_view(int index) {
  if (error_) return {};
  return take(stmt_.get_text_view(index));
}

std::optional<model::ContextUsage> RowReader::context(int index) {
  auto stored = optional_text_view(index);
  if (error_ || !stored) return std::nullopt;
  auto c = model::context_usage_from_json(*stored);
  if (!c) {
    error_ = conversion_error(index, c.error().display());
    return std::nullopt;
  }
  return *c;
}

model::Warnings RowReader::warnings(int index) {
  std::string_view stored = text_view(index);
  // An empty view may stand for a failed read, so it must not reach the parser, whose own error
  // would overwrite the first one.
  if (error_) return {};
  auto w = model::warnings_from_json(stored);
  if (!w) {
    error_ = conversion_error(index, w.error().display());
    return {};
  }
  return std::move(*w);
}

}  // namespace kestrune::store
