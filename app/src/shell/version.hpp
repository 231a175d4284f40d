#pragma once
#include <string_view>

namespace kestrune::shell {

// The version that the application reports; from the CMake project version.
inline constexpr std::string_view kAppVersion = KESTRUNE_APP_VERSION;

}  // namespace kestrune::shell
