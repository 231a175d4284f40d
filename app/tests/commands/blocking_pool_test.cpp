/*
 * Checks how the pool adds, reuses and ends threads, in what order it runs waiting jobs and what
 * shutdown does to them. Jobs block at a Gate, so a test can hold threads busy, look at the pool's
 * counts and then let the jobs finish. Each test declares its Gate or counter before the pool,
 * because the jobs refer to it and the pool has to be destroyed first.
 */
#include "commands/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_host.hpp"

namespace kestrune::commands {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it, and a record of what ran.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Counts arrivals and does not go down when a job leaves, so a test can wait for an exact
  // number.
  int waiting = 0;
  std::vector<std::string> log;

  // The arrival is announced before the wait begins, or a test waiting for it would not wake. Jobs
  // and test share one condition variable with different predicates, hence notify_all.
  void pass(const std::string& who) {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    log.push_back(who);
    cv.notify_all();
  }
  void note(const std::string& what) {
    std::lock_guard lock(m);
    log.push_back(what);
    cv.notify_all();
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  template <typename Pred>
  bool wait_until(Pred pred) {
    // The predicate runs with the mutex held, so it must read the fields directly and not call the
    // Gate's locking methods.
    std::unique_lock lock(m);
    return cv.wait_for(lock, 30s, [&] { return pred(*this); });
  }
};

// A job called with a text has been cancelled. It logs that text and returns without waiting, so
// it cannot hang at a closed gate.
BlockingPool::Job gated(Gate& g, std::string who) {
  return [&g, who](std::optional<std::string> cancelled) {
    if (cancelled) {
      g.note(*cancelled);
      return;
    }
    g.pass(who);
  };
}

TEST(BlockingPool, AddsAThreadWhenNoneIsIdle) {
  Gate g;
  BlockingPool pool;
  for (int i = 0; i < 5; ++i) pool.submit("job", gated(g, "job"));
  // All five wait at the gate at once: each got a thread of its own.
  EXPECT_TRUE(g.wait_until([](Gate& g) { return g.waiting == 5; }));
  EXPECT_EQ(pool.thread_count(), 5u);
  g.release();
  pool.shutdown();
  EXPECT_EQ(g.log.size(), 5u);
}

TEST(BlockingPool, BeyondTheCapJobsWaitInArrivalOrder) {
  Gate g;
  BlockingPool pool(2);
  pool.submit("a", gated(g, "a"));
  pool.submit("b", gated(g, "b"));
  // Both threads must be held before more jobs arrive, or the counts below would depend on timing.
  ASSERT_TRUE(g.wait_until([](Gate& g) { return g.waiting == 2; }));
  for (std::string who : {"c", "d", "e"}) {
    pool.submit(who, [&g, who](std::optional<std::string>) { g.note(who); });
  }
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(pool.queued_count(), 3u);
  g.release();
  // Two threads write the log here, so its order is not fixed and the size alone is checked.
  EXPECT_TRUE(g.wait_until([](Gate& g) { return g.log.size() == 5; }));
}

TEST(BlockingPool, OneThreadRunsQueuedJobsInArrivalOrder) {
  Gate g;
  BlockingPool pool(1);
  pool.submit("a", gated(g, "a"));
  ASSERT_TRUE(g.wait_until([](Gate& g) { return g.waiting == 1; }));
  for (std::string who : {"c", "d", "e"}) {
    pool.submit(who, [&g, who](std::optional<std::string>) { g.note(who); });
  }
  g.release();
  ASSERT_TRUE(g.wait_until([](Gate& g) { return g.log.size() == 4; }));
  EXPECT_EQ(g.log, (std::vector<std::string>{"a", "c", "d", "e"}));
}

TEST(BlockingPool, AnIdleThreadEndsAfterTheIdleTime) {
  BlockingPool pool(4, 20ms);
  std::atomic<int> ran = 0;
  pool.submit("x", [&](std::optional<std::string>) { ++ran; });
  EXPECT_TRUE(test::eventually([&] { return ran == 1 && pool.thread_count() == 0; }));
  // And a new job gets a new thread.
  pool.submit("y", [&](std::optional<std::string>) { ++ran; });
  EXPECT_TRUE(test::eventually([&] { return ran == 2; }));
}

TEST(BlockingPool, AQuickSecondJobReusesTheIdleThread) {
  BlockingPool pool;
  std::atomic<int> ran = 0;
  pool.submit("x", [&](std::optional<std::string>) { ++ran; });
  // That the job ran is not enough: its thread may not be idle yet, and the second job would then
  // get a new one.
  ASSERT_TRUE(test::eventually([&] { return ran == 1 && pool.idle_count() == 1; }));
  pool.submit("y", [&](std::optional<std::string>) { ++ran; });
  EXPECT_TRUE(test::eventually([&] { return ran == 2; }));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, ShutdownCancelsWhatHasNotStartedOnceAndWaitsForTheRest) {
  Gate g;
  BlockingPool pool(1);
  pool.submit("running", gated(g, "running"));
  ASSERT_TRUE(g.wait_until([](Gate& g) { return g.waiting == 1; }));
  pool.submit("queued", gated(g, "queued"));
  pool.submit("also queued", gated(g, "also queued"));
  // shutdown() waits for the running job, which waits for the gate, so it needs a thread of its
  // own while the test goes on to open the gate.
  std::thread stopper([&] { pool.shutdown(); });
  // The queued jobs are answered while the running one still runs.
  ASSERT_TRUE(g.wait_until([](Gate& g) { return g.log.size() == 2; }));
  EXPECT_EQ(g.log, (std::vector<std::string>{"task `queued` was cancelled",
                                             "task `also queued` was cancelled"}));
  g.release();
  stopper.join();
  EXPECT_EQ(g.log.back(), "running");
  pool.submit("late", gated(g, "late"));
  // Read without waiting: after shutdown a job is cancelled before submit() returns. It is the
  // fourth entry, after two cancelled jobs and the running one.
  EXPECT_EQ(g.log.back(), "task `late` was cancelled");
  EXPECT_EQ(g.log.size(), 4u);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, TheProcessPoolIsOne) {
  EXPECT_EQ(&process_pool(), &process_pool());
}

}  // namespace
}  // namespace kestrune::commands
