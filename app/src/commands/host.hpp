#pragma once
// What a command needs of the front end that delivered its call: the shared
// state, a way to push events to the page and a way to end the program.
// The window and the loopback server implement it, and so does the CLI.

#include <memory>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/blocking_pool.hpp"

namespace kestrune::commands {

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // The managed AppState; null before the set-up registered it.
  virtual std::shared_ptr<AppState> state() = 0;

  // Sends `json` to every page listening for `event`. Any thread; never blocks
  // on the page (the scan emits while it holds the cache lock).
  virtual void emit(std::string_view event, std::string json) = 0;

  // Asks the front end to end the program with `code` once it can (the
  // updater, after starting an installer).
  virtual void request_exit(int code) = 0;

  // Where the commands' blocking work runs; tests give a pool of their own.
  virtual BlockingPool& pool() { return process_pool(); }
};

// "state not managed for command `{name}`"
std::string state_not_managed_text(std::string_view command);

}  // namespace kestrune::commands
