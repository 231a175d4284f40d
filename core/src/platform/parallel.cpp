/*
 * Spreads indexed calls over short-lived threads that share one atomic counter, and bounds a
 * thread count by the machine's cores.
 */
#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kestrune::platform {

void for_each_index(size_t count, size_t max_threads, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  // With 10 tasks and 4 threads this gives 3 helpers plus the caller. With no tasks nothing is
  // subtracted, as an unsigned 0 would wrap.
  const size_t helpers = std::min(count, std::max<size_t>(max_threads, 1)) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running, and this one, do the rest
    }
  }
  work();
  // `work` refers to locals of this function, so the helpers must end before it returns.
  for (auto& t : threads) t.join();
}

size_t parallel_threads(size_t cap) {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores == 0 ? 1 : cores, 1, std::max<size_t>(cap, 1));
}

}  // namespace kestrune::platform
