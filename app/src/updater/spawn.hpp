#pragma once
// Starting the installer's program without waiting for it. Stands in for the
// platform layer's process starter until that one is in the core.

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune::updater {

// argv[0] looked up on PATH, never through a shell; 0 to 2 on /dev/null, no
// other descriptor; reaped in the background.
std::expected<void, std::error_code> start_detached(const std::vector<std::string>& argv);

}  // namespace kestrune::updater
