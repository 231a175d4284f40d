#include "commands/blocking_pool.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kestrune::commands {

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds idle_time)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_time_(idle_time) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::submit(std::string task_name, Job job) {
  std::vector<std::thread> exited;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      job(cancelled_text(task_name));
      return;
    }
    queue_.push_back({std::move(task_name), std::move(job)});
    // Every idle thread is already spoken for by an earlier queued job when
    // the queue is longer than the idle count.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      size_t id = next_id_++;
      try {
        threads_.emplace(id, std::thread([this, id] { work(id); }));
      } catch (const std::system_error& e) {
        // Out of threads: a running one takes the job later; with none at
        // all, nobody would, so the job is answered now.
        if (threads_.empty()) {
          Entry entry = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();
          entry.job(cancelled_text(entry.name));
          return;
        }
      }
    } else {
      wake_.notify_one();
    }
    exited.swap(exited_);
  }
  for (auto& t : exited) t.join();
}

void BlockingPool::work(size_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idle_;
      bool woken = wake_.wait_for(lock, idle_time_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
    }
    if (queue_.empty()) break;  // stopping
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      entry.job(std::nullopt);
    } catch (...) {
      // A job answers its own failures; one that throws anyway must not take
      // the thread, and with it the process, down.
    }
    entry.job = nullptr;  // what the job holds goes before the lock is taken again
    lock.lock();
  }
  auto self = threads_.find(id);
  exited_.push_back(std::move(self->second));
  threads_.erase(self);
  wake_.notify_all();
}

void BlockingPool::shutdown() {
  std::deque<Entry> cancelled;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cancelled.swap(queue_);
    wake_.notify_all();
  }
  for (auto& e : cancelled) e.job(cancelled_text(e.name));
  cancelled.clear();
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return threads_.empty(); });
  std::vector<std::thread> exited;
  exited.swap(exited_);
  lock.unlock();
  for (auto& t : exited) t.join();
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

size_t BlockingPool::queued_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::string cancelled_text(std::string_view task_name) {
  return fmt::format("task `{}` was cancelled", task_name);
}

BlockingPool& process_pool() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace kestrune::commands
