#pragma once
// What the commands see of either front end: the state that set-up
// registered, the event hub, and the request to end the program.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/host.hpp"
#include "shell/event_hub.hpp"

namespace kestrune::shell {

class ShellHost : public commands::CommandHost {
 public:
  explicit ShellHost(EventHub& hub) : hub_(hub) {}

  std::shared_ptr<commands::AppState> state() override;
  void emit(std::string_view event, std::string json) override { hub_.emit(event, json); }
  // The first request wins; the front end's loop ends with its code.
  void request_exit(int code) override;

  // Set once by set-up, before any call is taken.
  void manage(std::shared_ptr<commands::AppState> state);

  // Blocks until request_exit, and gives its code.
  int wait_for_exit();
  // Called (once, on the requesting thread) when the exit is requested: the
  // window uses it to end its loop on its own thread.
  void on_exit(std::function<void(int)> hook);

 private:
  EventHub& hub_;
  std::mutex mutex_;
  std::condition_variable exit_requested_;
  std::shared_ptr<commands::AppState> state_;
  std::optional<int> exit_code_;
  std::function<void(int)> on_exit_;
};

}  // namespace kestrune::shell
