// The auto-sync thread's sleep and its named start.

#include "commands/periodic.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

namespace kestrune::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only a lower bound is checked, because a loaded machine may wake the thread later than asked.
TEST(SleepUnlessStopped, APeriodWithoutStopPassesWhole) {
  std::stop_source source;
  auto start = Clock::now();
  EXPECT_TRUE(sleep_unless_stopped(source.get_token(), 20ms));
  EXPECT_GE(Clock::now() - start, 20ms);
}

// The stop is requested before the call, so the wait must test the token first and not only listen
// for a later request.
TEST(SleepUnlessStopped, AnEarlierStopEndsItAtOnce) {
  std::stop_source source;
  source.request_stop();
  EXPECT_FALSE(sleep_unless_stopped(source.get_token(), 300s));
}

TEST(SleepUnlessStopped, AStopDuringTheWaitEndsIt) {
  std::stop_source source;
  std::promise<void> entered;
  std::future<bool> slept = std::async(std::launch::async, [&] {
    entered.set_value();
    return sleep_unless_stopped(source.get_token(), 300s);
  });
  // Makes sure the other thread is running before the stop is requested. The request may still
  // land just before the wait begins, and the result must be false either way.
  entered.get_future().wait();
  source.request_stop();
  // Were the stop missed, this would wait the full 300 s and the test time out.
  EXPECT_FALSE(slept.get());
}

// Linux allows 16 bytes for a thread name with its terminating zero and refuses longer ones.
// `kestrune-autosync` has 17 characters, so its last two are cut off.
TEST(StartNamedThread, NamesTheThreadCutToFifteenBytes) {
  std::promise<std::string> seen;
  auto thread = start_named_thread("kestrune-autosync", [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.set_value(name);
  });
  ASSERT_TRUE(thread);
  EXPECT_EQ(seen.get_future().get(), "kestrune-autosy");
  // The lambda refers to `seen`, so the thread has to end before the test returns.
  thread->join();
}

}  // namespace
}  // namespace kestrune::commands
