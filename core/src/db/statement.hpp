#pragma once
// A prepared statement: positional binding (?1, ?2, ...), stepping, and typed
// reads of the current row by column index or column name.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/error.hpp"

struct sqlite3_stmt;

namespace kestrune::db {

using model::CoreError;
using model::Result;

struct ConnectionState;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // A statement from the cache goes back to it, reset and with its bindings
  // cleared; any other is finalized.
  ~Statement();

  // The number of the highest ?N in the text.
  int parameter_count() const;

  // Binds ?index (from 1). Texts are copied. Unsigned values above the signed
  // 64-bit range are refused rather than wrapped.
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  // Binds the text without copying it: it must stay unchanged until the
  // statement is next reset or bound again.
  Result<void> bind_text_borrowed(int index, std::string_view value);

  // `Borrow` binds texts as bind_text_borrowed does. `Cleared` says that the
  // parameter is NULL already (clear_bindings since it was last bound): an
  // absent value then binds nothing.
  template <bool Borrow = false, bool Cleared = false, typename T>
  Result<void> bind(int index, const T& value);
  // Every parameter back to NULL.
  void clear_bindings();

  // Binds ?1..?N in order; the count must equal parameter_count().
  template <typename... Args>
  Result<void> bind_all(const Args&... args);
  // The same with every text borrowed, for a caller that steps the statement
  // to its end while the arguments are still alive.
  template <typename... Args>
  Result<void> bind_all_borrowed(const Args&... args);

  // Binds ?first, ?first+1, ... in order, texts borrowed, without checking
  // the count: for one row among several in a statement.
  template <typename... Args>
  Result<void> bind_borrowed_from(int first, const Args&... args);

  // Fails with the library's invalid-parameter-count text when `given` does not
  // match parameter_count().
  Result<void> check_parameter_count(int given) const;

  // Advances: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, discarding rows; gives the rows changed by the statement.
  Result<int64_t> execute();
  // Back to the start, bindings kept.
  void reset();

  // Steps through every remaining row, handing the statement to on_row for
  // each. on_row returns void, or a Result<void> whose error ends the walk.
  template <typename OnRow>
  Result<void> for_each_row(OnRow&& on_row);

  // Reading the current row. A value of another storage class than the getter
  // reads is an invalid-column-type error; a text that is not UTF-8 is a
  // conversion error. Reals accept integers, as their floating-point value.
  int column_count() const;
  std::string_view column_name(int index) const;
  // The first column of that name, compared ignoring ASCII case.
  Result<int> column_index(std::string_view name) const;
  bool is_null(int index) const;

  Result<int64_t> get_i64(int index) const;
  Result<std::optional<int64_t>> get_optional_i64(int index) const;
  Result<double> get_f64(int index) const;
  Result<std::optional<double>> get_optional_f64(int index) const;
  Result<std::string> get_text(int index) const;
  Result<std::optional<std::string>> get_optional_text(int index) const;
  // The same checks without a copy: the view lasts until the next step or reset.
  Result<std::optional<std::string_view>> get_optional_text_view(int index) const;
  Result<std::string_view> get_text_view(int index) const;

  Result<int64_t> get_i64(std::string_view name) const;
  Result<std::optional<int64_t>> get_optional_i64(std::string_view name) const;
  Result<double> get_f64(std::string_view name) const;
  Result<std::optional<double>> get_optional_f64(std::string_view name) const;
  Result<std::string> get_text(std::string_view name) const;
  Result<std::optional<std::string>> get_optional_text(std::string_view name) const;

  // The statement's text as prepared.
  std::string_view sql() const;

 private:
  friend class Connection;
  // `cached` statements return to the connection's cache under `cache_key`.
  Statement(sqlite3_stmt* stmt, ConnectionState* state, std::string cache_key, bool cached);

  CoreError last_error() const;
  Result<int> column_check(int index) const;
  CoreError invalid_type(int index) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  ConnectionState* state_ = nullptr;
  std::string cache_key_;
  bool cached_ = false;
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <bool Borrow, bool Cleared, typename T>
Result<void> Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    if constexpr (Cleared) return {};
    return bind_null(index);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!value) {
      if constexpr (Cleared) return {};
      return bind_null(index);
    }
    return bind<Borrow>(index, *value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::unsigned_integral<T>) {
    if constexpr (sizeof(T) >= sizeof(int64_t)) {
      if (value > static_cast<T>(INT64_MAX))
        return std::unexpected(
            CoreError::database("integer " + std::to_string(value) + " is too large to be stored"));
    }
    return bind_int64(index, static_cast<int64_t>(value));
  } else if constexpr (std::integral<T>) {
    return bind_int64(index, static_cast<int64_t>(value));
  } else if constexpr (std::floating_point<T>) {
    return bind_double(index, static_cast<double>(value));
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "no binding for this type");
    if constexpr (Borrow) return bind_text_borrowed(index, std::string_view(value));
    return bind_text(index, std::string_view(value));
  }
}

template <typename... Args>
Result<void> Statement::bind_all(const Args&... args) {
  TRY(check_parameter_count(static_cast<int>(sizeof...(Args))));
  Result<void> r;
  int index = 0;
  ((r = r ? bind(++index, args) : r), ...);
  return r;
}

template <typename... Args>
Result<void> Statement::bind_all_borrowed(const Args&... args) {
  TRY(check_parameter_count(static_cast<int>(sizeof...(Args))));
  return bind_borrowed_from(1, args...);
}

template <typename... Args>
Result<void> Statement::bind_borrowed_from(int first, const Args&... args) {
  Result<void> r;
  int index = first;
  (void)((r = bind<true>(index++, args)).has_value() && ...);
  return r;
}

template <typename OnRow>
Result<void> Statement::for_each_row(OnRow&& on_row) {
  for (;;) {
    auto more = TRY(step());
    if (!more) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<OnRow&, Statement&>>) {
      on_row(*this);
    } else if (auto r = on_row(*this); !r) {
      return r;
    }
  }
}

}  // namespace kestrune::db
