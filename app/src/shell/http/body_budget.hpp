#pragma once
// The bytes of request bodies the loopback server holds at once. A body takes
// its share before it is read (its length, or each chunk's size as the chunk
// line arrives) and gives it back when its call has been answered, on
// whichever thread that is.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrune::shell::http {

class BodyBudget {
 public:
  explicit BodyBudget(uint64_t total) : total_(total) {}
  // False, taking nothing, when fewer than `n` bytes are left.
  bool take(uint64_t n) {
    uint64_t held = held_.load();
    do {
      if (n > total_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + n));
    return true;
  }
  void give(uint64_t n) { held_ -= n; }

 private:
  const uint64_t total_;
  std::atomic<uint64_t> held_{0};
};

// One request's share of the budget, given back when the last holder lets go.
class BodyShare {
 public:
  explicit BodyShare(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  ~BodyShare() { budget_->give(held_); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  bool grow(uint64_t n) {
    if (!budget_->take(n)) return false;
    held_ += n;
    return true;
  }

 private:
  std::shared_ptr<BodyBudget> budget_;
  uint64_t held_ = 0;
};

}  // namespace kestrune::shell::http
