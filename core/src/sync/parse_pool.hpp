#pragma once
// Parses source files on worker threads while the synchronising thread stores
// them. Results come back through futures, so the caller consumes them in
// whatever order it chooses (discovery order); the pool itself keeps none.
//
// Not the application's growing pool (commands/blocking_pool): that one lives
// above the core, and holds a thread per waiting call; this one is one scan's,
// one thread per core for the scan's length, with stored parses freed ahead
// of the parses still queued.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::sync {

class ParsePool {
 public:
  // `workers` threads, started with the first parse; 0 starts none, and every
  // parse then runs on the caller's thread when its future is waited on.
  explicit ParsePool(size_t workers);
  // Waits for the parses under way; queued ones that never started are dropped.
  ~ParsePool();
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;

  using ParseFn = std::function<model::Result<model::ParsedSource>()>;
  std::future<model::Result<model::ParsedSource>> submit(ParseFn parse);

  // Frees a stored parse on the next worker that takes a task, ahead of the
  // queued parses, so that the storing thread does not spend its time on it.
  // Without workers it is freed here; one still queued when the pool goes is
  // freed by the destructor.
  void dispose(model::ParsedSource parsed);

  size_t workers() const { return workers_; }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<model::Result<model::ParsedSource>()>> queue_;
  bool stopping_ = false;
  size_t workers_;
  std::vector<std::thread> threads_;
};

// The default number of parsing threads: the machine's cores.
size_t default_parse_workers();

}  // namespace kestrune::sync
