#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kestrune::platform {

std::string os_error_text(int os_errno) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(os_errno, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, os_errno);
}

}  // namespace kestrune::platform
