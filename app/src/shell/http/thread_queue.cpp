#include "shell/http/thread_queue.hpp"

#include <algorithm>
#include <chrono>

namespace kestrune::shell::http {

namespace {
constexpr auto kIdleEnd = std::chrono::seconds(10);
// Past this many threads, connections wait for one: a local program opening
// connections without end must not exhaust the process.
constexpr size_t kMaxThreads = 512;
}  // namespace

GrowingQueue::~GrowingQueue() {
  shutdown();
}

void GrowingQueue::enqueue(std::function<void()> fn) {
  std::vector<std::thread> reap;
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return;
    // Threads that ended on their own are joined here, off their own stacks.
    for (const std::thread::id id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(),
                             [id](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        reap.push_back(std::move(*it));
        threads_.erase(it);
      }
    }
    finished_.clear();
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size() || threads_.size() >= kMaxThreads) {
      wake_.notify_one();
    } else {
      threads_.emplace_back([this] { work(); });
    }
  }
  for (std::thread& t : reap) t.join();
}

void GrowingQueue::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

void GrowingQueue::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    const bool woke =
        wake_.wait_for(lock, kIdleEnd, [this] { return shutting_down_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) {
      // Shut down, or idle too long: this thread ends; enqueue() or
      // shutdown() joins it.
      if (shutting_down_ || !woke) {
        if (!shutting_down_) finished_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace kestrune::shell::http
