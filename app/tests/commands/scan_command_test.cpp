// The `scan` command on the WorkBuddy fixture home: its events, its result,
// its errors and the busy flag that it shares with the auto-sync pass.

#include "commands/scan_command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <stdexcept>

#include "commands/autosync.hpp"
#include "scan_home.hpp"
#include "store/fake_adapter.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;
using test::ScanHome;
using Events = std::vector<std::pair<std::string, std::string>>;

// The duration differs from run to run, so "elapsed_ms":12 becomes "elapsed_ms":N before texts are
// compared.
std::string mask_elapsed(const std::string& json) {
  return std::regex_replace(json, std::regex("\"elapsed_ms\":[0-9]+"), "\"elapsed_ms\":N");
}

// The result's one report with its fingerprint cut off: that object is the
// status command's writer's, checked there.
std::string without_fingerprint(const std::string& json) {
  // The greedy match runs to the four closing marks at the end of the text: fingerprint, report,
  // array, result. Nested braces are therefore cut as well. A null fingerprint does not match and
  // stays as it is, so a caller can tell the two apart.
  return std::regex_replace(mask_elapsed(json), std::regex("\"fingerprint\":\\{.*\\}\\}\\]\\}$"),
                            "\"fingerprint\":F}]}");
}

// Doubled braces are how fmt writes a literal brace.
std::string progress(std::string_view phase, int done, int total) {
  return fmt::format(R"({{"agent":"workbuddy","phase":"{}","done":{},"total":{}}})", phase, done,
                     total);
}

// Events are compared as a list, so the payloads must be given in the order in which they were
// sent.
Events progress_events(std::initializer_list<std::string> payloads) {
  Events out;
  for (const auto& p : payloads) out.emplace_back("scan-progress", p);
  return out;
}

// Builds the whole expected answer for a scan without failures. The fingerprint goes in unquoted,
// as F or null, and the duration is already N, so compare it only with text that went through the
// masking helpers.
std::string report(const fs::path& root, bool found, int discovered, int parsed, int unchanged,
                   int removed, std::string_view fingerprint) {
  return fmt::format(
      R"({{"agents":[{{"agent":"workbuddy","implemented":true,"root":"{}","root_found":{},)"
      R"("app_version":null,"discovered":{},"parsed":{},"unchanged":{},"removed":{},)"
      R"("failures":[],"elapsed_ms":N,"fingerprint":{}}}]}})",
      root.string(), found, discovered, parsed, unchanged, removed, fingerprint);
}

class ScanCommand : public ::testing::Test {
 public:
  // Declaration order matters: the state is opened from this home, and the host is built on that
  // state.
  ScanHome home;
  std::shared_ptr<AppState> state = home.open_state();
  std::shared_ptr<test::TestHost> host = std::make_shared<test::TestHost>(state);

  Answer scan(std::string args) { return test::invoke(host, "scan", std::move(args)); }
  Answer scan(bool force) {
    // The explicit std::string is needed. A bare literal converts to bool before it converts to
    // std::string, so this overload would call itself without end.
    return scan(std::string(force ? R"({"force":true})" : R"({"force":false})"));
  }

  // Through the command's task, over the given adapters.
  Answer scan_with(const adapters::AdapterTable& table, bool force = false) {
    auto p = test::make_call("scan",
                             Arguments::json(force ? R"({"force":true})" : R"({"force":false})"));
    return run_scan(p.call, *host, table);
  }

  // Sets access and modification time and leaves the content alone. A failed ASSERT here returns
  // from this helper, not from the test that called it.
  void touch(const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Runs after passing and failing scans alike, so a path that leaves the busy flag set fails its
  // own test.
  void TearDown() override { EXPECT_FALSE(state->scan_busy.load()); }
};

TEST_F(ScanCommand, FirstScanSendsEveryStepAndAnswersOneReport) {
  Answer answer = scan(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(without_fingerprint(*answer), report(home.root(), true, 3, 3, 0, 0, "F"));
  EXPECT_TRUE(answer->find(R"("fingerprint":{"agent":"workbuddy",)") != std::string::npos)
      << *answer;
  // "discovering" is sent before the total is known, hence 0 of 0. "parsing" counts the files
  // already finished, so three files give 0, 1 and 2, and the full count arrives with "done".
  EXPECT_EQ(host->events(), progress_events({progress("discovering", 0, 0),
                                             progress("parsing", 0, 3), progress("parsing", 1, 3),
                                             progress("parsing", 2, 3), progress("done", 3, 3)}));
  EXPECT_EQ(test::cache_rows(*state, "SELECT count(*) FROM sessions"),
            std::vector<std::string>{"3"});
}

TEST_F(ScanCommand, RescansCountWhatChanged) {
  struct Case {
    const char* name;
    std::function<void(ScanCommand&)> change;
    bool force;
    // Every file found is either parsed or unchanged, so those two add up to discovered. Removed
    // is counted apart: after one deletion, 2 found = 0 parsed + 2 unchanged, with 1 removed.
    int discovered, parsed, unchanged, removed;
    bool fingerprint;  // a parse produces one; a scan that parses nothing none
  };
  // The "touched" case changes a modification time and no content, and that is enough to have the
  // file parsed again. "forced" parses all three files with nothing changed.
  const std::vector<Case> cases{
      {"unchanged", [](ScanCommand&) {}, false, 3, 0, 3, 0, false},
      {"touched",
       [](ScanCommand& t) { t.touch(t.home.projects() / "beta" / "s-beta.jsonl", 1'800'000'000); },
       false, 3, 1, 2, 0, true},
      {"forced", [](ScanCommand&) {}, true, 3, 3, 0, 0, true},
      {"deleted",
       [](ScanCommand& t) {
         fs::remove(t.home.projects() / "alpha" / "s-main" / "subagents" / "agent-1.jsonl");
       },
       false, 2, 0, 2, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home and one cache. This scan absorbs what the previous case changed, so
    // the counts below belong to the current change.
    ASSERT_TRUE(scan(false));
    c.change(*this);
    Answer answer = scan(c.force);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(without_fingerprint(*answer),
              report(home.root(), true, c.discovered, c.parsed, c.unchanged, c.removed,
                     c.fingerprint ? "F" : "null"));
  }
}

TEST_F(ScanCommand, WithoutAWorkBuddyFolderOnlyDone) {
  // The folder goes after the state was opened. A missing root is a successful scan with
  // root_found false, not an error.
  fs::remove_all(home.root());
  Answer answer = scan(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(mask_elapsed(*answer), report(home.root(), false, 0, 0, 0, 0, "null"));
  EXPECT_EQ(host->events(), progress_events({progress("done", 0, 0)}));
}

TEST_F(ScanCommand, FailedFilesAreLabelledByTheirStemsFirstEightCharacters) {
  test::FakeAdapter wb(model::Agent::WorkBuddy);
  wb.root_ = home.root();
  // Labels are cut by characters, not bytes. The first eight characters of the second stem take 24
  // bytes, and a cut at eight bytes would fall inside the third character. "short" is the one file
  // that parses.
  for (std::string stem : {"0123456789abcdef", "会话记录二〇二五年十二", "short"})
    wb.files.push_back({home.root() / (stem + ".jsonl"), std::nullopt, 1, 1});
  wb.parse = [](const adapters::DiscoveredSource& s) -> model::Result<model::ParsedSource> {
    if (s.path.stem() == "short") return test::simple_parse(s);
    return std::unexpected(model::CoreError::text("bad line"));
  };
  test::FakeAdapter other(model::Agent::QwenWork);
  // One adapter without files fills both remaining places of the table.
  adapters::AdapterTable table{&wb, &other, &other};

  Answer answer = scan_with(table);
  // Files that fail to parse are listed in the report; the command itself still succeeds.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("parsed":1,)"), std::string::npos) << *answer;
  EXPECT_NE(answer->find(R"("failures":[{"label":"01234567","error":"bad line"},)"
                         R"({"label":"会话记录二〇二五","error":"bad line"}],)"),
            std::string::npos)
      << *answer;
  // The cache keeps the stored session of the file that parsed.
  EXPECT_EQ(test::cache_rows(*state, "SELECT session_id FROM sessions"),
            std::vector<std::string>{"short"});

  // A failed listing has no file to name, so its label is the fixed text <scan>. The command again
  // answers with a report.
  wb.discover_error = model::CoreError::text("listing failed");
  answer = scan_with(table);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("failures":[{"label":"<scan>","error":"listing failed"}],)"),
            std::string::npos)
      << *answer;
}

TEST_F(ScanCommand, ArgumentErrorsLeaveTheFlagAlone) {
  // A missing key and a null have different texts: null counts as a value of the wrong type.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "invalid args `force` for command `scan`: command scan missing required key force"},
      {R"({"force":"yes"})",
       "invalid args `force` for command `scan`: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"force":null})",
       "invalid args `force` for command `scan`: invalid type: null, expected a boolean"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(scan(args), std::unexpected(text));
    EXPECT_FALSE(state->scan_busy.load());
  }
  // A valid scan still runs after the refusals, and its events show that it did real work.
  EXPECT_TRUE(scan(false));
  EXPECT_TRUE(host->events().size() > 0);
}

TEST_F(ScanCommand, CacheFailuresAnswerTheirTextAndClearTheFlag) {
  // The helper runs any statement; a DROP yields no rows.
  ASSERT_TRUE(test::cache_rows(*state, "DROP TABLE settings").empty());
  EXPECT_EQ(scan(false), std::unexpected(std::string("database error: no such table: settings")));
  EXPECT_FALSE(state->scan_busy.load());
  // The settings are needed before the first progress event, so this failure is silent on the
  // event side.
  EXPECT_TRUE(host->events().empty());

  auto unavailable =
      std::make_shared<AppState>(CacheSlot(std::string("找不到用户主目录，无法定位本地数据库")));
  // This state holds an error text in place of a cache, and that text is the answer. It has its
  // own flag, which TearDown does not look at, so it is checked here.
  host->state_ = unavailable;
  EXPECT_EQ(scan(false), std::unexpected(std::string("找不到用户主目录，无法定位本地数据库")));
  EXPECT_FALSE(unavailable->scan_busy.load());

  host->state_ = state;
  // The guard is a temporary, so the lock is free again after this statement, but the broken mark
  // stays.
  state->cache.lock().mark_broken();
  // The second round shows that the mark lasts, and that the first failure gave the flag back;
  // otherwise the answer would be the busy text.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(scan(false), std::unexpected(std::string(kBrokenLockText)));
    EXPECT_FALSE(state->scan_busy.load());
  }
}

TEST_F(ScanCommand, AnAbnormalEndBreaksTheLockAndClearsTheFlag) {
  test::FakeAdapter wb(model::Agent::WorkBuddy);
  wb.root_ = home.root();
  wb.files.push_back({home.root() / "a.jsonl", std::nullopt, 1, 1});
  wb.parse = [](const adapters::DiscoveredSource&) -> model::Result<model::ParsedSource> {
    // Unlike a returned error, which becomes an entry in the failures list, an exception ends the
    // whole scan and its text becomes the command's error.
    throw std::runtime_error("out of memory");
  };
  adapters::AdapterTable table{&wb, &wb, &wb};
  EXPECT_EQ(scan_with(table),
            std::unexpected(std::string("task `scan` stopped abnormally: out of memory")));
  EXPECT_FALSE(state->scan_busy.load());
  // This scan uses the command's own adapters, so the failure comes from the lock that the
  // exception left broken and not from the throwing parser.
  EXPECT_EQ(scan(false), std::unexpected(std::string(kBrokenLockText)));
}

TEST_F(ScanCommand, OneSynchronisationAtATime) {
  // Kept in an optional so that the lock can be released in the middle of the test.
  std::optional<CacheLock::Guard> held(state->cache.lock());
  auto first = test::make_call("scan", Arguments::json(R"({"force":false})"));
  dispatch(std::move(first.call), host);
  // The first scan takes the flag and then waits for the held lock. Without this wait the second
  // scan could win the flag and block on the lock held by this very thread.
  ASSERT_TRUE(test::eventually([&] { return state->scan_busy.load(); }));

  // The second scan and a pass are refused while the first waits for the lock.
  EXPECT_EQ(scan(false), std::unexpected(std::string(kScanBusyText)));
  EXPECT_EQ(run_autosync_pass(*host, *state, adapters::registry()), PassOutcome::Busy);
  // A refused caller must leave the flag alone, since it belongs to the scan still waiting.
  EXPECT_TRUE(state->scan_busy.load());

  // Lets the first scan proceed; awaiting its answer before this line would wait on a lock this
  // thread holds.
  held.reset();
  Answer answer = test::await(first.answer);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("parsed":3,)"), std::string::npos) << *answer;
  EXPECT_FALSE(state->scan_busy.load());
  // The flag can be taken again, and the three files now count as unchanged because the first scan
  // stored them.
  answer = scan(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("unchanged":3,)"), std::string::npos) << *answer;
}

// Needs a home with a special name, so it builds its own instead of using the fixture, and checks
// the flag itself.
TEST(ScanCommandPaths, ARootThatIsNotUtf8FailsTheResultButKeepsTheRows) {
  // The byte FF cannot occur in UTF-8, though a Linux file name may contain it. The escape ends at
  // m, which is not a hex digit.
  ScanHome home("h\xFFme");
  auto state = home.open_state();
  auto host = std::make_shared<test::TestHost>(state);
  EXPECT_EQ(test::invoke(host, "scan", R"({"force":false})"),
            std::unexpected(std::string("path contains invalid UTF-8 characters")));
  EXPECT_FALSE(state->scan_busy.load());
  // The sessions were stored before the answer was written, so a root that cannot be put into JSON
  // costs the report but not the rows.
  EXPECT_EQ(test::cache_rows(*state, "SELECT count(*) FROM sessions"),
            std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace kestrune::commands
