#pragma once
// Short, independent pieces of work spread over a few threads of their own.

#include <cstddef>
#include <functional>
#include <future>
#include <system_error>

namespace kestrune::platform {

// Calls `task(i)` once for every i below `count`, from at most `max_threads`
// threads (the caller's among them), and returns when every call has. The
// calls take the indexes in rising order but may end in any order; `task`
// must only touch what belongs to its index.
void for_each_index(size_t count, size_t max_threads, const std::function<void(size_t)>& task);

// The threads worth starting for work that waits on the kernel rather than on
// other threads: the machine's cores, at most `cap`.
size_t parallel_threads(size_t cap);

// Runs `work` on a thread of its own while this thread runs `meanwhile`, and
// gives what `work` returns once both are done. Where no thread can be had,
// the two run one after the other here.
template <typename Work, typename Meanwhile>
auto alongside(Work&& work, Meanwhile&& meanwhile) -> decltype(work()) {
  std::future<decltype(work())> other;
  try {
    other = std::async(std::launch::async, std::ref(work));
  } catch (const std::system_error&) {
    auto done = work();
    meanwhile();
    return done;
  }
  meanwhile();
  return other.get();
}

}  // namespace kestrune::platform
