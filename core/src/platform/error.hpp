#pragma once
// CoreError and Result: the one error value of every fallible operation of the
// core, from JSON reading up to the synchronisation. It sits in the lowest
// layer so that every layer can return it; code above platform/ spells it
// model::Result (model/error.hpp).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace kestrune::platform {

class CoreError {
 public:
  enum class Kind { Io, Database, Text };

  // `path` names the file concerned; only its last component is kept, so an
  // error never shows the full path of a product file.
  static CoreError io(const std::filesystem::path& path, int os_errno);
  static CoreError io(const std::filesystem::path& path, const std::error_code& ec);
  static CoreError database(std::string library_text);
  static CoreError text(std::string text);

  Kind kind() const { return kind_; }
  // "io error on {}: {}", "database error: {}", or the text unchanged.
  std::string display() const;
  // The payload: the file name for Io, the library text for Database, the text for Text.
  const std::string& detail() const { return detail_; }

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(Kind kind, std::string detail, std::string os_text)
      : kind_(kind), detail_(std::move(detail)), os_text_(std::move(os_text)) {}
  Kind kind_;
  std::string detail_;
  std::string os_text_;
};

template <typename T>
using Result = std::expected<T, CoreError>;

// A failure that carries only a text.
inline std::unexpected<CoreError> text_error(std::string text) {
  return std::unexpected(CoreError::text(std::move(text)));
}

namespace detail {
template <typename T, typename E>
T take_value(std::expected<T, E>&& r) {
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}
}  // namespace detail

}  // namespace kestrune::platform

// TRY(expr): the value of the Result `expr`, or a return of its error from the
// enclosing function, which must return a std::expected of the same error
// type (a Result, mostly). A GCC/Clang statement
// expression. For the main path only: where the error is looked at, test it.
#define TRY(...)                                                                                \
  ({                                                                                            \
    auto kestrune_try_result_ = (__VA_ARGS__);                                                  \
    if (!kestrune_try_result_) return std::unexpected(std::move(kestrune_try_result_).error()); \
    ::kestrune::platform::detail::take_value(std::move(kestrune_try_result_));                  \
  })
