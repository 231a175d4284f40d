#include "commands/periodic.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

namespace kestrune::commands {

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::steady_clock::duration period) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Only the stop request notifies; the predicate keeps every other wake-up
  // waiting until the deadline.
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

std::optional<std::thread> start_named_thread(std::string_view name, std::function<void()> body) {
  std::string cut(name.substr(0, kThreadNameBytes));
  try {
    return std::thread([cut = std::move(cut), body = std::move(body)] {
      // A name that cannot be set leaves the inherited one; nothing depends on it.
      (void)pthread_setname_np(pthread_self(), cut.c_str());
      body();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace kestrune::commands
