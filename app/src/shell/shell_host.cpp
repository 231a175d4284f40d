/*
 * Keeps the registered state and the exit request behind one mutex, so commands on other threads
 * can use them while a front end waits for the exit code.
 */
#include "shell/shell_host.hpp"

namespace kestrune::shell {

std::shared_ptr<commands::AppState> ShellHost::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

void ShellHost::manage(std::shared_ptr<commands::AppState> state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

void ShellHost::request_exit(int code) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    exit_code_ = code;
    // Copied under the lock but called after it is released, so the hook may call back into this
    // host without a deadlock.
    hook = on_exit_;
  }
  exit_requested_.notify_all();
  if (hook) hook(code);
}

int ShellHost::wait_for_exit() {
  std::unique_lock lock(mutex_);
  exit_requested_.wait(lock, [this] { return exit_code_.has_value(); });
  return *exit_code_;
}

void ShellHost::on_exit(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  on_exit_ = std::move(hook);
}

}  // namespace kestrune::shell
