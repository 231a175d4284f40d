#pragma once
// The background thread's two primitives: its sleep between passes and its
// start under a name that shows in ps and debuggers.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace kestrune::commands {

// Waits `period` on the steady clock, measured from the call, so changes of
// the wall clock neither shorten nor stretch it. A stop request ends the wait
// at once; a spurious wake goes back to waiting for the rest of the period.
// True when the whole period passed without a stop.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::steady_clock::duration period);

// Linux keeps 15 bytes of a thread's name; longer names are cut there rather
// than refused.
inline constexpr size_t kThreadNameBytes = 15;

// Starts `body` on a new thread that names itself first. Nothing when the
// thread cannot be created.
std::optional<std::thread> start_named_thread(std::string_view name, std::function<void()> body);

}  // namespace kestrune::commands
