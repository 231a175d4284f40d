#pragma once
// The program's one version: `app_version`'s answer, the updater's current
// version and the application context all carry it. Set from the CMake
// project version.

#include <string_view>

namespace kestrune::commands {

extern const std::string_view kAppVersion;

}  // namespace kestrune::commands
