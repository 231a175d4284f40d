// The auto-sync thread on the fixture home, with a period of milliseconds.

#include "commands/autosync.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>

#include "scan_home.hpp"
#include "store/fake_adapter.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScanHome;

// Records events, and checks at each one that the pass let go of the cache
// lock and the busy flag before sending it.
class RecordingHost final : public CommandHost {
 public:
  explicit RecordingHost(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  // Joining here is what keeps a started locker from being destroyed while joinable, which would
  // end the process. A locker that is still waiting for the cache lock holds the destructor up
  // until it gets it.
  ~RecordingHost() override {
    for (auto& t : lockers_) t.join();
  }

  std::shared_ptr<AppState> state() override { return state_; }
  void request_exit(int) override {}
  void emit(std::string_view event, std::string json) override {
    // The flag is read first, before the wait for the lock below, so it shows the state at the
    // moment of sending and not up to 30 s later.
    bool flag_clear = !state_->scan_busy.load();
    // Another thread takes the lock; were it still held by the emitting
    // thread, the wait would run out instead.
    auto taken = std::make_shared<std::promise<void>>();
    auto future = taken->get_future();
    // Held through the wait below, so events() blocks until the event is recorded. The locker
    // thread takes the cache lock and not this mutex, so the two cannot wait for each other.
    std::lock_guard lock(mutex_);
    // The lambda owns copies of the state and of the promise. After a timeout emit returns while
    // the locker still waits, and its later set_value() must find the promise alive.
    lockers_.emplace_back([state = state_, taken] {
      auto guard = state->cache.lock();
      taken->set_value();
    });
    // A timeout is recorded as false and not asserted here, since this runs on the sync thread;
    // expect_updates() checks it on the test's own thread.
    bool lock_free = future.wait_for(30s) == std::future_status::ready;
    events_.push_back({std::string(event), std::move(json), flag_clear, lock_free});
  }

  struct Event {
    std::string name, json;
    bool flag_clear, lock_free;
  };
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::shared_ptr<AppState> state_;
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::thread> lockers_;
};

// The thread, stopped and joined by the test.
class Running {
 public:
  // The thread gets a pointer to the table and a callback that holds `this`, so the table must
  // outlive the thread and this object must stay where it is until stop() has joined.
  Running(std::shared_ptr<CommandHost> host, std::shared_ptr<AppState> state,
          const adapters::AdapterTable& table, std::chrono::milliseconds period = 20ms) {
    AutosyncOptions options;
    options.period = period;
    options.stop = stop_.get_token();
    options.adapters = &table;
    options.on_pass = [this](PassOutcome o) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(o);
      at_.push_back(std::chrono::steady_clock::now());
    };
    // Taken before the thread exists, so the time to the first pass includes the thread's start
    // and can come out too long but not too short.
    started_ = std::chrono::steady_clock::now();
    thread_ = std::thread(run_autosync, std::move(host), std::move(state), std::move(options));
  }
  ~Running() { stop(); }
  // May be called more than once: a second stop request does nothing, and after the join the
  // thread is no longer joinable. Tests call it early to freeze the outcomes, and the destructor
  // calls it again.
  void stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<PassOutcome> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  // Waits for `n` more passes than there are now; gives all outcomes so far.
  std::vector<PassOutcome> after_passes(size_t n) {
    // The target is relative to this moment: with 2 outcomes so far and n = 3 it waits for 5. On a
    // timeout the expectation fails but the test goes on, with fewer outcomes than asked for.
    size_t want = outcomes().size() + n;
    EXPECT_TRUE(test::eventually([&] { return outcomes().size() >= want; }));
    return outcomes();
  }
  std::chrono::steady_clock::duration first_pass_after_start() {
    std::lock_guard lock(mutex_);
    // Needs at least one finished pass, since at(0) throws on an empty list; the test waits with
    // after_passes(1) first.
    return at_.at(0) - started_;
  }

 private:
  std::stop_source stop_;
  std::mutex mutex_;
  std::vector<PassOutcome> outcomes_;
  std::vector<std::chrono::steady_clock::time_point> at_;
  std::chrono::steady_clock::time_point started_;
  std::thread thread_;
};

// Replaces the two values that a test cannot predict. The second pattern needs an opening brace
// after the key, so a null fingerprint stays as it is and the expected text can tell "F" from
// "null". The closing `}]}` of agent, list and answer is anchored at the end and put back, so
// `"fingerprint":{"a":1}}]}` becomes `"fingerprint":F}]}`.
std::string masked(const std::string& json) {
  std::string s = std::regex_replace(json, std::regex("\"elapsed_ms\":[0-9]+"), "\"elapsed_ms\":N");
  return std::regex_replace(s, std::regex("\"fingerprint\":\\{.*\\}\\}\\]\\}$"),
                            "\"fingerprint\":F}]}");
}

// Builds the answer as masked() leaves it, with N for the elapsed time. The fingerprint goes in
// without quotes, so the caller passes F or null as bare text.
std::string result(const fs::path& root, int discovered, int parsed, int unchanged, int removed,
                   std::string_view fingerprint) {
  return fmt::format(
      R"({{"agents":[{{"agent":"workbuddy","implemented":true,"root":"{}","root_found":true,)"
      R"("app_version":null,"discovered":{},"parsed":{},"unchanged":{},"removed":{},)"
      R"("failures":[],"elapsed_ms":N,"fingerprint":{}}}]}})",
      root.string(), discovered, parsed, unchanged, removed, fingerprint);
}

class Autosync : public ::testing::Test {
 protected:
  // The order of these three matters: the state is opened from the home, and the host is built on
  // that state.
  ScanHome home;
  std::shared_ptr<AppState> state = home.open_state();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(state);

  // Waits for the next pass that ends with `outcome`; false when none does in time.
  bool pass_ends(Running& running, PassOutcome outcome) {
    // Outcomes from before the call are passed over, so an earlier Updated does not satisfy a wait
    // for the next one. With 4 outcomes recorded the search begins at index 4.
    size_t from = running.outcomes().size();
    return test::eventually([&] {
      auto all = running.outcomes();
      return std::find(all.begin() + std::min(from, all.size()), all.end(), outcome) != all.end();
    });
  }

  // Compares the complete list of events so far, so a pass that sent one without need shows up as
  // a wrong count. A mismatch in the count leaves this helper before the loop can index past the
  // payloads.
  void expect_updates(const std::vector<std::string>& payloads) {
    auto events = host->events();
    ASSERT_EQ(events.size(), payloads.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "data-updated");
      EXPECT_EQ(masked(events[i].json), payloads[i]);
      EXPECT_TRUE(events[i].flag_clear);
      EXPECT_TRUE(events[i].lock_free);
    }
  }
};

TEST_F(Autosync, SendsTheWholeResultWhenFilesWereParsedOrRemoved) {
  Running running(host, state, adapters::registry());
  ASSERT_TRUE(pass_ends(running, PassOutcome::Updated));
  // Nothing changed since: passes go by without events.
  ASSERT_TRUE(pass_ends(running, PassOutcome::Unchanged));
  expect_updates({result(home.root(), 3, 3, 0, 0, "F")});

  {
    // The added newline makes this one file differ from what was cached, so the pass finds 3
    // files, parses 1 and leaves 2 unchanged.
    std::ofstream grown(home.projects() / "beta" / "s-beta.jsonl", std::ios::app);
    grown << "\n";
  }
  ASSERT_TRUE(pass_ends(running, PassOutcome::Updated));
  // With one file gone the pass finds 2, parses none and removes 1. The removal alone is enough
  // for an event, and with nothing parsed its fingerprint is null.
  fs::remove(home.projects() / "alpha" / "s-main" / "subagents" / "agent-1.jsonl");
  ASSERT_TRUE(pass_ends(running, PassOutcome::Updated));
  running.stop();
  expect_updates({result(home.root(), 3, 3, 0, 0, "F"), result(home.root(), 3, 1, 2, 0, "F"),
                  result(home.root(), 2, 0, 2, 1, "null")});
  EXPECT_FALSE(state->scan_busy.load());
}

TEST_F(Autosync, FilesThatOnlyFailToParseAreNoChange) {
  test::FakeAdapter wb(model::Agent::WorkBuddy);
  wb.root_ = home.root();
  wb.files.push_back({home.root() / "a.jsonl", std::nullopt, 1, 1});
  // Fails for whatever source it is given, without reading it, so the outcome does not depend on
  // a.jsonl being there.
  wb.parse = [](const adapters::DiscoveredSource&) -> model::Result<model::ParsedSource> {
    return std::unexpected(model::CoreError::text("bad line"));
  };
  adapters::AdapterTable table{&wb, &wb, &wb};
  Running running(host, state, table);
  // Two passes, because the failed file comes up again in the second one and must not count as a
  // change there either.
  running.after_passes(2);
  running.stop();
  for (PassOutcome o : running.outcomes()) EXPECT_EQ(o, PassOutcome::Unchanged);
  EXPECT_TRUE(host->events().empty());
}

TEST_F(Autosync, PassesThatCannotRunAreSkippedAndTheThreadGoesOn) {
  test::FakeAdapter throwing(model::Agent::WorkBuddy);
  throwing.root_ = home.root();
  throwing.files.push_back({home.root() / "a.jsonl", std::nullopt, 1, 1});
  // Throws where the test above returns an error: an exception leaves the sync by unwinding, and
  // the pass after it finds the cache lock broken.
  throwing.parse = [](const adapters::DiscoveredSource&) -> model::Result<model::ParsedSource> {
    throw std::bad_alloc();
  };
  adapters::AdapterTable throwing_table{&throwing, &throwing, &throwing};

  struct Case {
    const char* name;
    std::function<void()> prepare;
    const adapters::AdapterTable* table;
    std::vector<PassOutcome> outcomes;  // of the first passes, then the last repeats
  };
  // The lambdas reach the fixture's `state` by reference, so they act on whatever state the loop
  // has put there. The "unavailable" case replaces that state altogether.
  std::vector<Case> cases{
      {"store error",
       [&] { test::cache_rows(*state, "DROP TABLE settings"); },
       &adapters::registry(),
       {PassOutcome::Failed}},
      {"broken lock",
       [&] { state->cache.lock().mark_broken(); },
       &adapters::registry(),
       {PassOutcome::LockBroken}},
      {"unavailable",
       [&] { state = std::make_shared<AppState>(CacheSlot(std::string("本地数据库打不开"))); },
       &adapters::registry(),
       {PassOutcome::CacheUnavailable}},
      {"throwing sync", [] {}, &throwing_table, {PassOutcome::Failed, PassOutcome::LockBroken}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHome fresh;
    state = fresh.open_state();
    // Must come after the fresh state is opened and before the host and the thread copy the
    // pointer, or they would run on a state that was not prepared.
    c.prepare();
    auto recording = std::make_shared<RecordingHost>(state);
    Running running(recording, state, *c.table);
    // One pass more than listed, so the last outcome is seen to repeat. For the throwing sync that
    // is at least three passes: Failed, LockBroken, LockBroken.
    auto outcomes = running.after_passes(c.outcomes.size() + 1);
    running.stop();
    for (size_t i = 0; i < outcomes.size(); ++i)
      EXPECT_EQ(outcomes[i], c.outcomes[std::min(i, c.outcomes.size() - 1)]) << "pass " << i;
    EXPECT_FALSE(state->scan_busy.load());
    EXPECT_TRUE(recording->events().empty());
  }
}

TEST_F(Autosync, NoPassBeforeOnePeriod) {
  Running running(host, state, adapters::registry(), 200ms);
  running.after_passes(1);
  running.stop();
  EXPECT_GE(running.first_pass_after_start(), 200ms);
}

TEST_F(Autosync, AStopEndsTheRealPeriodAtOnce) {
  AutosyncOptions options;
  std::stop_source stop;
  options.stop = stop.get_token();
  // Pins the default period, which the test leaves in place; with a short one the join below would
  // prove nothing.
  EXPECT_EQ(options.period, 300s);
  std::atomic<int> passes = 0;
  options.on_pass = [&](PassOutcome) { ++passes; };
  std::thread thread(run_autosync, host, state, options);
  // The request may arrive before the thread has begun to sleep or during the sleep; in both cases
  // the thread must end without a pass.
  stop.request_stop();
  thread.join();  // were the sleep deaf to the stop, this would take 300 s
  EXPECT_EQ(passes.load(), 0);
}

}  // namespace
}  // namespace kestrune::commands
