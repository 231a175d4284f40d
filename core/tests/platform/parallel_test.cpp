/*
 * Checks the threading helpers by what their callbacks leave behind: a call count for each index,
 * the set of thread ids seen, and the thread each callback ran on. The callbacks write to locals
 * of the test by reference, so a helper has to finish them before it returns.
 */
#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::platform {
namespace {

TEST(ForEachIndex, EveryIndexOnceWhateverTheThreads) {
  struct Case {
    size_t count;
    size_t threads;
  };
  // {0, 4} must make no call, {7, 0} asks for zero threads, and {3, 64} offers more threads than
  // there are indexes.
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 4}, {7, 0}, {7, 1}, {1000, 8}, {3, 64}}) {
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex m;
    std::set<std::thread::id> ids;
    for_each_index(c.count, c.threads, [&](size_t i) {
      calls[i].fetch_add(1);
      std::lock_guard lock(m);
      ids.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << c.count << " " << i;
    // Zero threads count as one here, so {7, 0} may show a single id.
    EXPECT_LE(ids.size(), std::max<size_t>(c.threads, 1)) << c.count;
  }
}

TEST(Alongside, BothRunOnTwoThreadsAndTheWorksResultComesBack) {
  std::thread::id work_thread;
  std::thread::id meanwhile_thread;
  bool meanwhile_done = false;
  auto result = alongside(
      [&] {
        work_thread = std::this_thread::get_id();
        return std::string("found");
      },
      [&] {
        meanwhile_thread = std::this_thread::get_id();
        meanwhile_done = true;
      });
  EXPECT_EQ(result, "found");
  EXPECT_TRUE(meanwhile_done);
  // The second callback must stay on the calling thread, while the first must leave it.
  EXPECT_EQ(meanwhile_thread, std::this_thread::get_id());
  EXPECT_NE(work_thread, std::this_thread::get_id());
}

TEST(ParallelThreads, AtLeastOneAtMostTheCap) {
  EXPECT_EQ(parallel_threads(0), 1u);
  EXPECT_EQ(parallel_threads(1), 1u);
  EXPECT_GE(parallel_threads(8), 1u);
  EXPECT_LE(parallel_threads(8), 8u);
}

}  // namespace
}  // namespace kestrune::platform
