#pragma once
// Starting a downloaded installer the way its kind needs, then making way for it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/host.hpp"

namespace kestrune::updater {

// Doubles every single quotation mark that PowerShell takes as one: ' and
// U+2018 to U+201B.
std::string escape_single_quotes(std::string_view text);

// The one-line PowerShell script that waits for us to end, runs the setup
// silently, and starts the program again when it is still there.
std::string setup_script(std::string_view installer, std::string_view program);

// "msi" through msiexec, "exe" through a hidden PowerShell, by the extension
// of the file name in ASCII lower case; after a start asks the host to end
// with 0. Neither program is waited for.
std::expected<void, std::string> launch_installer(UpdateHost& host,
                                                  const std::filesystem::path& installer);

// The running program's file, "" when it cannot be told.
std::filesystem::path running_program_path();

}  // namespace kestrune::updater
