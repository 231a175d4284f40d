#pragma once
// Who may talk to the loopback server: a request for our own address (no
// other host name, so a rebinding DNS name gets nothing), carrying the
// per-launch token in its cookie, or once in its query to obtain the cookie.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::shell::http {

// 32 random bytes from the kernel, as 64 lower-case hex digits.
std::string generate_token();

// Equal texts, in a time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// "127.0.0.1:PORT" or "localhost:PORT".
bool host_allowed(std::string_view host, uint16_t port);

// "kestrune-PORT".
std::string cookie_name(uint16_t port);

// The value of cookie `name` among the Cookie headers, if any.
std::optional<std::string> find_cookie(const std::vector<std::string>& headers,
                                       std::string_view name);

// The Set-Cookie value that hands the token to the browser.
std::string token_cookie(uint16_t port, std::string_view token);

// The line that a refused request gets.
inline constexpr std::string_view kRefusedText = "拒绝访问：请打开 Kestrune 启动时给出的地址。\n";

}  // namespace kestrune::shell::http
