#pragma once
// The pool that runs every command's blocking work. A thread is added when a
// job arrives and none is idle, up to a cap; beyond it jobs wait in arrival
// order. A thread idle for the idle time ends. So calls queued on the cache
// lock behind a long scan hold threads of their own, and `coverage` or
// `check_update` arriving meanwhile still get one, which a fixed pool would
// not give them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrune::commands {

class BlockingPool {
 public:
  // Called exactly once: with nothing to run the job, or with the text that
  // tells it was cancelled before it started.
  using Job = std::move_only_function<void(std::optional<std::string> cancelled)>;

  static constexpr size_t kMaxThreads = 256;
  static constexpr std::chrono::milliseconds kIdleTime{10'000};

  explicit BlockingPool(size_t max_threads = kMaxThreads,
                        std::chrono::milliseconds idle_time = kIdleTime);
  // shutdown()
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `task_name` names the job in its cancellation text. After shutdown() the
  // job is cancelled at once, on the calling thread.
  void submit(std::string task_name, Job job);

  // Refuses new jobs, cancels every job not yet started, waits for the
  // running ones and joins every thread.
  void shutdown();

  // Threads alive, of those the ones waiting for a job, and jobs not started.
  size_t thread_count() const;
  size_t idle_count() const;
  size_t queued_count() const;

 private:
  struct Entry {
    std::string name;
    Job job;
  };
  void work(size_t id);
  void join_exited();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  std::map<size_t, std::thread> threads_;
  // Threads that ended while idle; joined by the next submit or shutdown.
  std::vector<std::thread> exited_;
  size_t next_id_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// "task `{name}` was cancelled"
std::string cancelled_text(std::string_view task_name);

// The process's pool: made on first use and never torn down, so that a
// detached command still running at exit never meets a destroyed pool.
BlockingPool& process_pool();

}  // namespace kestrune::commands
