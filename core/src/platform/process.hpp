#pragma once
// Starting a program by name (looked up on PATH) with an argument list: never
// through a shell, so no argument is ever parsed as a command. The child gets
// descriptors 0 to 2 only and default signal dispositions.

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune::platform {

enum class ChildStdio {
  // The child shares the caller's standard input, output and error.
  Inherit,
  // All three on /dev/null, for a program that outlives us.
  Null,
};

// Starts argv[0] with argv and waits for it without a time limit. Gives its
// exit code, or 128 + the signal that ended it; an error when it could not be
// started (no such program: ENOENT) or waited for.
std::expected<int, std::error_code> run_process(const std::vector<std::string>& argv,
                                                ChildStdio stdio = ChildStdio::Inherit);

// Starts argv[0] with argv and does not wait; the child is reaped in the
// background when it ends. An error when it could not be started.
std::expected<void, std::error_code> start_process(const std::vector<std::string>& argv,
                                                   ChildStdio stdio = ChildStdio::Null);

}  // namespace kestrune::platform
