#pragma once
// The fields every answer of the loopback server carries, the event stream's
// head included: nothing is cached, no address leaves in a Referer, and no
// body is read as another type than the one it is given.

#include <string_view>
#include <utility>

namespace kestrune::shell::http {

inline constexpr std::pair<std::string_view, std::string_view> kSecurityHeaders[] = {
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-store"},
};

}  // namespace kestrune::shell::http
