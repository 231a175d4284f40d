#pragma once
// A front end for tests: its own pool, a settable state, recorded events, and
// calls whose answers are awaited by deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/host.hpp"

namespace kestrune::test {

using commands::Answer;

class TestHost final : public commands::CommandHost {
 public:
  explicit TestHost(std::shared_ptr<commands::AppState> state = nullptr,
                    size_t max_threads = commands::BlockingPool::kMaxThreads)
      : state_(std::move(state)), pool_(max_threads) {}
  std::shared_ptr<commands::AppState> state() override { return state_; }
  void emit(std::string_view event, std::string json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(json));
  }
  void request_exit(int code) override { exit_code_ = code; }
  commands::BlockingPool& pool() override { return pool_; }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::shared_ptr<commands::AppState> state_;
  commands::BlockingPool pool_;
  int exit_code_ = -1;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A call whose answer arrives on a future.
struct PendingCall {
  commands::Call call;
  std::future<Answer> answer;
};

inline PendingCall make_call(std::string name, commands::Arguments args = {}) {
  auto promise = std::make_shared<std::promise<Answer>>();
  PendingCall p{{std::move(name), std::move(args),
                 commands::Reply([promise](Answer a) { promise->set_value(std::move(a)); })},
                promise->get_future()};
  return p;
}

inline constexpr std::chrono::seconds kAnswerDeadline{30};

// Waits by deadline until pred() holds; false when it never did.
template <typename Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline Answer await(std::future<Answer>& f) {
  if (f.wait_for(kAnswerDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within the deadline";
    return std::unexpected(std::string("<no answer>"));
  }
  return f.get();
}

// Dispatches as a front end does and waits for the answer.
inline Answer invoke(const std::shared_ptr<commands::CommandHost>& host, std::string name,
                     std::string json_args = "{}") {
  auto p = make_call(std::move(name), commands::Arguments::json(std::move(json_args)));
  commands::dispatch(std::move(p.call), host);
  return await(p.answer);
}

inline Answer invoke_bytes(const std::shared_ptr<commands::CommandHost>& host, std::string name) {
  auto p = make_call(std::move(name), commands::Arguments::bytes("\x01\x02"));
  commands::dispatch(std::move(p.call), host);
  return await(p.answer);
}

}  // namespace kestrune::test
