#pragma once
// CoreError: the error value of every fallible operation of the store and the adapters.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestrune::model {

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

}  // namespace kestrune::model
