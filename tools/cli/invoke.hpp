#pragma once
// kestrune-cli invoke: runs one of the page's commands by name on a cache,
// without a window, and lists the commands with arguments that work.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::cli {

inline constexpr std::string_view kInvokeUsage =
    "  invoke [--cache FILE] NAME [ARGS-JSON]\n"
    "      run one command as the page would (ARGS-JSON defaults to {}, which is\n"
    "      enough only for the commands without arguments); the answer goes to\n"
    "      stdout, an error text to stderr (status 1), events to stderr as\n"
    "      `event NAME JSON` lines\n"
    "  invoke --list\n"
    "      every command with arguments that work\n";

// A --cache the user named must be in a folder that exists: nothing is created
// for a typo. The text to show when it is not.
std::optional<std::string> check_cache_folder(const std::filesystem::path& cache);

// The arguments after "invoke"; gives the exit status. `usage_error` shows
// the usage with a reason and gives its status.
int run_invoke(const std::vector<std::string_view>& args, int (*usage_error)(std::string_view why));

}  // namespace kestrune::cli
