#pragma once
// The server's connection threads. A fixed pool would let calls waiting on the
// cache lock (behind a long scan) and open event streams take every thread, so
// that nothing else is served: here a connection with no idle thread gets a
// new one, and a thread idle for a while ends.

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::shell::http {

class GrowingQueue : public httplib::TaskQueue {
 public:
  GrowingQueue() = default;
  ~GrowingQueue() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  size_t idle_ = 0;
  bool shutting_down_ = false;
};

}  // namespace kestrune::shell::http
