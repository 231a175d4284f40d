/*
 * Builds each kind of CoreError and words it for display; the system's text is fetched when the
 * error is made, not when it is shown.
 */
#include "platform/error.hpp"

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace kestrune::platform {

CoreError CoreError::io(const std::filesystem::path& path, int os_errno) {
  return CoreError(Kind::Io, platform::file_name_text(path), platform::os_error_text(os_errno));
}

CoreError CoreError::io(const std::filesystem::path& path, const std::error_code& ec) {
  // Only the number is kept, not the error's category, so it is worded as a system error code.
  return io(path, ec.value());
}

CoreError CoreError::database(std::string library_text) {
  return CoreError(Kind::Database, std::move(library_text), {});
}

CoreError CoreError::text(std::string text) {
  return CoreError(Kind::Text, std::move(text), {});
}

std::string CoreError::display() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("io error on {}: {}", detail_, os_text_);
    case Kind::Database:
      return fmt::format("database error: {}", detail_);
    // Leaves the switch for the return below, which gives the text without a prefix.
    case Kind::Text:
      break;
  }
  return detail_;
}

}  // namespace kestrune::platform
