/*
 * Makes the launch token, wraps it in a cookie named after the port, and supplies the checks a
 * request's host and cookie go through. The functions share no state; the name from cookie_name()
 * is what ties token_cookie() to a later find_cookie().
 */
#include "shell/http/access.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace kestrune::shell::http {

std::string generate_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
    // what it already has.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // without randomness there is no safe token to give
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: byte 0xA7 gives 'a' (10), then '7'.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // the length is no secret: always 64
  // volatile keeps the compiler from ending the loop early once a difference is found.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::string cookie_name(uint16_t port) {
  return "kestrune-" + std::to_string(port);
}

std::optional<std::string> find_cookie(const std::vector<std::string>& headers,
                                       std::string_view name) {
  for (std::string_view header : headers) {
    while (!header.empty()) {
      const size_t end = header.find(';');
      std::string_view pair = header.substr(0, end);
      // Cuts off one pair per turn: "a=1; b=2" yields "a=1", then " b=2", whose space is trimmed
      // below. The first match wins.
      header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        return std::string(pair.substr(eq + 1));
      }
    }
  }
  return std::nullopt;
}

std::string token_cookie(uint16_t port, std::string_view token) {
  return cookie_name(port) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace kestrune::shell::http
