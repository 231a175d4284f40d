/*
 * Keeps a queue of entries in source order: next() tops it up with checks and submitted parses,
 * then hands out the front one; at_turn() completes an entry whose check was put off.
 */
#include "sync/look_ahead.hpp"

#include <algorithm>

namespace kestrune::sync {

LookAhead::LookAhead(const std::vector<adapters::DiscoveredSource>& sources,
                     const std::vector<std::string>& hashes, const SourceCheck& checks,
                     ParsePool& pool, ParseFn parse, uint64_t budget_bytes)
    : sources_(sources),
      hashes_(hashes),
      checks_(checks),
      pool_(pool),
      parse_(std::move(parse)),
      budget_(budget_bytes),
      window_(std::max<size_t>(1, 2 * pool.workers())) {}

Ahead LookAhead::check(size_t j) {
  switch (checks_.check(hashes_[j], sources_[j])) {
    case SourceCheck::Verdict::Failed:
      return {Ahead::State::CheckFailed, {}, checks_.error()};
    case SourceCheck::Verdict::Unchanged:
      return {Ahead::State::Unchanged, {}, {}};
    case SourceCheck::Verdict::Changed:
      break;
  }
  return {Ahead::State::Parsing, pool_.submit(parse_(sources_[j])), {}, sources_[j].byte_size};
}

// A file over the whole budget still goes in when nothing is in flight. The subtraction cannot
// wrap: with a budget of 100 and 70 in flight, 30 fits and 31 waits.
bool LookAhead::has_room(size_t j) const {
  return in_flight_ == 0 ||
         (in_flight_ <= budget_ && sources_[j].byte_size <= budget_ - in_flight_);
}

void LookAhead::fill() {
  while (!halted_ && next_ < sources_.size() && ahead_.size() < window_ && has_room(next_)) {
    Ahead a = seen_.insert(hashes_[next_]).second ? check(next_)
                                                  : Ahead{Ahead::State::CheckAtTurn, {}, {}};
    halted_ = a.state == Ahead::State::CheckFailed;
    in_flight_ += a.bytes;
    ahead_.push_back(std::move(a));
    ++next_;
  }
}

// Call at most once per source and not after a CheckFailed entry: the queue is then no longer
// filled, and front() needs an entry.
Ahead LookAhead::next() {
  fill();
  Ahead item = std::move(ahead_.front());
  ahead_.pop_front();
  in_flight_ -= item.bytes;
  return item;
}

void LookAhead::at_turn(Ahead& item, size_t i) {
  if (item.state == Ahead::State::CheckAtTurn) item = check(i);
}

}  // namespace kestrune::sync
