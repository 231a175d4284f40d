#include "sync/parse_pool.hpp"

#include <memory>

namespace kestrune::sync {

ParsePool::ParsePool(size_t workers) : workers_(workers) {}

ParsePool::~ParsePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::future<model::Result<model::ParsedSource>> ParsePool::submit(ParseFn parse) {
  // No workers: the parse runs on the caller's thread when its result is taken.
  if (workers_ == 0) return std::async(std::launch::deferred, std::move(parse));
  // Started with the first parse: a rescan that finds nothing changed starts none.
  if (threads_.empty()) {
    threads_.reserve(workers_);
    for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { run(); });
  }
  std::packaged_task<model::Result<model::ParsedSource>()> task(std::move(parse));
  auto future = task.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return future;
}

void ParsePool::dispose(model::ParsedSource parsed) {
  if (threads_.empty()) return;
  auto owned = std::make_shared<model::ParsedSource>(std::move(parsed));
  std::packaged_task<model::Result<model::ParsedSource>()> task(
      [owned = std::move(owned)]() mutable -> model::Result<model::ParsedSource> {
        owned.reset();
        return model::ParsedSource{};
      });
  // No worker is woken for it: waking one costs the storing thread a system
  // call, and the next parse submitted, or a worker that finishes one, takes
  // it first anyway.
  std::lock_guard lock(mutex_);
  queue_.push_front(std::move(task));
}

void ParsePool::run() {
  for (;;) {
    std::packaged_task<model::Result<model::ParsedSource>()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

size_t default_parse_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace kestrune::sync
