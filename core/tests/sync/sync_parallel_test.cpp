// Parsing on worker threads and committing files in batches must not change
// what a synchronisation does: the same rows with the same ids, the same
// reports, the same progress calls. Each scenario runs on the calling thread
// with one transaction per file, and again on pools and in batches of other
// sizes, each into a fresh cache, and the caches are compared whole.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "db/connection.hpp"
#include "model/hash.hpp"
#include "store/fake_adapter.hpp"
#include "store/schema.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync.hpp"

namespace kestrune::sync {
namespace {

namespace fs = std::filesystem;
using adapters::DiscoveredSource;
using model::Agent;
using test::FakeAdapter;

// Every row of every table in id order, parsed_at_ms (the wall clock) left out.
std::vector<std::string> dump_cache(db::Connection& conn) {
  static const char* kQueries[] = {
      "SELECT agent, path_hash, session_id, kind, byte_size, mtime_ms, event_count, "
      "first_event_ms, last_event_ms, warnings_json, app_version FROM sources ORDER BY rowid",
      "SELECT * FROM sessions ORDER BY id",
      "SELECT * FROM turns ORDER BY id",
      "SELECT * FROM steps ORDER BY id",
      "SELECT * FROM tool_stats ORDER BY turn_id, tool",
      "SELECT * FROM model_stats ORDER BY turn_id, model",
      "SELECT agent, baseline_json, seen_json FROM fingerprints ORDER BY agent",
  };
  std::vector<std::string> rows;
  for (const char* sql : kQueries) {
    rows.push_back(sql);
    for (auto& row : test::dump_rows(conn, sql)) rows.push_back(std::move(row));
  }
  return rows;
}

std::string report_text(const AgentScanReport& r) {
  std::string s =
      fmt::format("{} {} {} {} {} {} {} {}", model::to_text(r.agent), r.implemented, r.root_found,
                  r.app_version.value_or("-"), r.discovered, r.parsed, r.unchanged, r.removed);
  for (const auto& f : r.failures) s += " [" + f.label + ": " + f.error + "]";
  return s;
}

std::string progress_text(const SyncProgress& p) {
  return fmt::format("{} {} {}/{}", to_text(p.phase), model::to_text(p.agent), p.done, p.total);
}

// Parses that take a little while, different per file, so that workers finish
// out of discovery order.
model::Result<model::ParsedSource> slow_parse(const DiscoveredSource& s) {
  auto stem = platform::file_stem_text(s.path);
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (model::sha256_hex(stem)[0] % 4)));
  model::ParsedSource p = test::simple_parse(s);
  // More than one turn and step per file, so row ids interleave by file.
  for (int t = 1; t < 3; ++t) {
    model::Turn turn = p.sessions[0].turns[0];
    turn.ordinal = t;
    turn.model_stats["m" + std::to_string(t)] = {"m", 1, 2.0, 3.0, 4.0, 0.5};
    p.sessions[0].turns.push_back(turn);
  }
  return p;
}

// One step of a scenario: how the adapter looks before one sync call.
struct Round {
  std::function<void(FakeAdapter&, const fs::path& root)> arrange;
  bool force = false;
  // Run on the cache before the call.
  std::function<void(db::Connection&)> prepare = nullptr;
};

// How a run parses and commits.
struct Way {
  std::optional<size_t> workers;
  size_t batch_files = 1;
  uint64_t budget = UINT64_MAX;
};

// Bounds by files alone, so a batch's files do not depend on timing.
BatchLimits files_only(size_t files) {
  return {files, UINT64_MAX, std::chrono::milliseconds::max()};
}

struct Outcome {
  std::vector<std::string> cache;
  std::vector<std::string> reports;
  std::vector<std::string> progress;
};

// Path hashes are stored, so both runs of a scenario use one root.
Outcome run_scenario(const std::vector<Round>& rounds, const fs::path& root, Way way) {
  test::TempDir dir;
  auto conn = store::open_cache(dir.path() / "kestrune.db").value();
  FakeAdapter wb{Agent::WorkBuddy};
  wb.root_ = root;
  wb.parse = slow_parse;
  FakeAdapter qw{Agent::QwenWork}, dw{Agent::DoubaoWork};
  qw.implemented_ = false;
  dw.implemented_ = false;
  adapters::AdapterTable table{&wb, &qw, &dw};
  Outcome out;
  for (const auto& round : rounds) {
    round.arrange(wb, root);
    if (round.prepare) round.prepare(conn);
    SyncOptions o;
    o.agents = {Agent::WorkBuddy};
    o.force = round.force;
    o.parse_workers = way.workers;
    o.parse_budget_bytes = way.budget;
    o.batch = files_only(way.batch_files);
    auto reports = sync_agent_sources(
        conn, table, o, [&](const SyncProgress& p) { out.progress.push_back(progress_text(p)); });
    EXPECT_TRUE(reports.has_value());
    for (const auto& r : reports.value_or(std::vector<AgentScanReport>{}))
      out.reports.push_back(report_text(r));
  }
  out.cache = dump_cache(conn);
  return out;
}

std::vector<DiscoveredSource> files(const fs::path& root, int n, uint64_t size = 10) {
  std::vector<DiscoveredSource> out;
  for (int i = 0; i < n; ++i) {
    auto kind = i % 5 == 4 ? model::SessionKind::Subagent : model::SessionKind::Main;
    std::optional<std::string> parent;
    if (kind == model::SessionKind::Subagent) parent = fmt::format("f{:03}", i - 1);
    out.push_back({root / fmt::format("f{:03}.jsonl", i), parent, size + i, 100 + i, kind});
  }
  return out;
}

// Refuses the second turn of the file f017, after its session and first turn
// went in.
void refuse_f017(db::Connection& conn) {
  ASSERT_TRUE(
      conn.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON turns WHEN NEW.ordinal = 1 AND "
                         "(SELECT session_id FROM sessions WHERE id = NEW.session_rowid) = 'f017' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
}

TEST(SyncParallel, SameCacheReportsAndProgressAsTheCallingThread) {
  struct Scenario {
    const char* name;
    std::vector<Round> rounds;
  };
  const Scenario scenarios[] = {
      {"first scan, rescan, changes and removals",
       {{[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 60); }},
        {[](FakeAdapter&, const fs::path&) {}},
        {[](FakeAdapter& a, const fs::path& r) {
          a.files = files(r, 60);
          for (size_t i = 0; i < a.files.size(); i += 7) a.files[i].byte_size += 1;
          a.files.erase(a.files.begin() + 30, a.files.begin() + 35);
        }}}},
      {"forced rescan",
       {{[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 25); }},
        {[](FakeAdapter&, const fs::path&) {}, true}}},
      {"a parse failure in one file", {{[](FakeAdapter& a, const fs::path& r) {
         a.files = files(r, 30);
         a.parse = [](const DiscoveredSource& s) -> model::Result<model::ParsedSource> {
           if (platform::file_stem_text(s.path) == "f013")
             return std::unexpected(model::CoreError::io(s.path, 5));
           return slow_parse(s);
         };
       }}}},
      {"a skipped file", {{[](FakeAdapter& a, const fs::path& r) {
         a.files = files(r, 12);
         a.parse = [](const DiscoveredSource& s) {
           auto p = slow_parse(s);
           if (platform::file_stem_text(s.path) == "f004") p->skip_reason = "没有可用的数据";
           return p;
         };
       }}}},
      {"a store failure ends the agent",
       {{[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 30); }},
        {[](FakeAdapter& a, const fs::path& r) {
          a.files = files(r, 30, 11);
          a.parse = [](const DiscoveredSource& s) {
            auto p = slow_parse(s);
            if (platform::file_stem_text(s.path) == "f017")
              p->sessions[0].turns[1].ordinal = 0;  // two turns with one ordinal
            return p;
          };
        }}}},
      {"a trigger refuses a file in the middle of a batch",
       {{[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 30); }},
        {[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 30, 11); }, false,
         refuse_f017}}},
      {"a path listed twice", {{[](FakeAdapter& a, const fs::path& r) {
         a.files = files(r, 8);
         a.files.insert(a.files.begin() + 5, a.files[2]);
       }}}},
      {"nothing discovered", {{[](FakeAdapter& a, const fs::path&) { a.files.clear(); }}}},
  };
  // Budgets of one byte (every file parsed alone), of some files, and none.
  const Way ways[] = {{1, 1},           {3, 1},     {8, 1},         {0, 3},
                      {0, SIZE_MAX},    {4, 3},     {4, SIZE_MAX},  {4, 3, 1},
                      {8, SIZE_MAX, 1}, {4, 3, 40}, {8, 1, 1 << 20}};
  test::TempDir root;
  for (const auto& sc : scenarios) {
    Outcome plain = run_scenario(sc.rounds, root.path(), {0, 1});
    for (const Way& way : ways) {
      std::string how = fmt::format(
          "{}, {} workers, batches of {}, budget {}", sc.name, *way.workers,
          way.batch_files == SIZE_MAX ? "all" : fmt::format("{}", way.batch_files), way.budget);
      Outcome other = run_scenario(sc.rounds, root.path(), way);
      EXPECT_EQ(other.cache, plain.cache) << how;
      EXPECT_EQ(other.reports, plain.reports) << how;
      EXPECT_EQ(other.progress, plain.progress) << how;
    }
  }
}

// The budget holds back the parses: the bytes of the parses running at once
// (a part of those parsed and not yet stored) never pass it, but for a file
// larger than the budget, which runs with no other.
TEST(SyncParallel, TheByteBudgetBoundsTheParsesUnderWay) {
  // Files of 10 to 29 bytes, and the tenth of 1,000.
  test::TempDir root;
  for (uint64_t budget : {uint64_t{1}, uint64_t{30}, uint64_t{60}}) {
    std::mutex m;
    uint64_t running = 0, most_small = 0, most_beside_big = 0;
    bool big_running = false;
    FakeAdapter wb{Agent::WorkBuddy};
    wb.root_ = root.path();
    wb.files = files(root.path(), 20);
    wb.files[9].byte_size = 1000;
    wb.parse = [&](const DiscoveredSource& src) {
      {
        std::lock_guard lock(m);
        running += src.byte_size;
        if (src.byte_size == 1000) big_running = true;
        if (big_running) {
          most_beside_big = std::max(most_beside_big, running);
        } else {
          most_small = std::max(most_small, running);
        }
      }
      auto p = slow_parse(src);
      std::lock_guard lock(m);
      running -= src.byte_size;
      if (src.byte_size == 1000) big_running = false;
      return p;
    };
    FakeAdapter qw{Agent::QwenWork}, dw{Agent::DoubaoWork};
    qw.implemented_ = false;
    dw.implemented_ = false;
    adapters::AdapterTable table{&wb, &qw, &dw};
    test::TempDir dir;
    auto conn = store::open_cache(dir.path() / "kestrune.db").value();
    SyncOptions o;
    o.agents = {Agent::WorkBuddy};
    o.parse_workers = 8;
    o.parse_budget_bytes = budget;
    auto reports = sync_agent_sources(conn, table, o, {});
    ASSERT_TRUE(reports.has_value());
    EXPECT_EQ(reports->at(0).parsed, 20u);
    EXPECT_EQ(most_beside_big, 1000u)
        << "budget " << budget << ": the large file ran beside another";
    EXPECT_LE(most_small, std::max<uint64_t>(budget, 29)) << "budget " << budget;
  }
}

// A first load runs without the foreign-key checks: a path listed twice must
// still lose its first copy's rows, and the checks are on again afterwards.
TEST(SyncParallel, AFirstLoadLeavesNoOrphanRowsAndTheChecksOn) {
  test::TempDir root, dir;
  FakeAdapter wb{Agent::WorkBuddy};
  wb.root_ = root.path();
  wb.parse = slow_parse;
  wb.files = files(root.path(), 6);
  wb.files.push_back(wb.files[1]);
  FakeAdapter qw{Agent::QwenWork}, dw{Agent::DoubaoWork};
  qw.implemented_ = false;
  dw.implemented_ = false;
  adapters::AdapterTable table{&wb, &qw, &dw};
  auto conn = store::open_cache(dir.path() / "kestrune.db").value();
  SyncOptions o;
  o.agents = {Agent::WorkBuddy};
  o.force = true;  // the second copy is parsed and stored again
  std::vector<std::string> checks_during;
  auto reports = sync_agent_sources(conn, table, o, [&](const SyncProgress& p) {
    if (p.phase == SyncPhase::Parsing && p.done == 3)
      checks_during = test::dump_rows(conn, "PRAGMA foreign_keys");
  });
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(checks_during, std::vector<std::string>{"0"});
  EXPECT_EQ(test::dump_rows(conn, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_TRUE(test::dump_rows(conn, "PRAGMA foreign_key_check").empty());
  EXPECT_EQ(test::dump_rows(conn, "SELECT COUNT(*) FROM sessions"), std::vector<std::string>{"6"});
  EXPECT_EQ(test::dump_rows(conn, "SELECT COUNT(*) FROM turns"), std::vector<std::string>{"18"});
  EXPECT_EQ(test::dump_rows(conn, "SELECT COUNT(*) FROM steps"), std::vector<std::string>{"18"});
  EXPECT_EQ(test::dump_rows(conn, "SELECT COUNT(*) FROM model_stats"),
            std::vector<std::string>{"12"});
  EXPECT_EQ(test::dump_rows(conn, "SELECT COUNT(*) FROM tool_stats"),
            std::vector<std::string>{"18"});

  // A cache that already holds rows keeps its checks during the call.
  checks_during.clear();
  reports = sync_agent_sources(conn, table, o, [&](const SyncProgress& p) {
    if (p.phase == SyncPhase::Parsing && p.done == 3)
      checks_during = test::dump_rows(conn, "PRAGMA foreign_keys");
  });
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(checks_during, std::vector<std::string>{"1"});
}

// While a call writes, a thread of its own checkpoints the log; afterwards the
// connection checkpoints by itself again.
TEST(SyncParallel, CheckpointsGoBackToTheConnectionAfterTheCall) {
  test::TempDir root, dir;
  FakeAdapter wb{Agent::WorkBuddy};
  wb.root_ = root.path();
  wb.files = files(root.path(), 4);
  FakeAdapter qw{Agent::QwenWork}, dw{Agent::DoubaoWork};
  qw.implemented_ = false;
  dw.implemented_ = false;
  adapters::AdapterTable table{&wb, &qw, &dw};
  auto conn = store::open_cache(dir.path() / "kestrune.db").value();
  std::vector<std::string> during;
  SyncOptions o;
  o.agents = {Agent::WorkBuddy};
  auto reports = sync_agent_sources(conn, table, o, [&](const SyncProgress& p) {
    if (p.phase == SyncPhase::Parsing && p.done == 2)
      during = test::dump_rows(conn, "PRAGMA wal_autocheckpoint");
  });
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(during, std::vector<std::string>{"0"});
  EXPECT_EQ(test::dump_rows(conn, "PRAGMA wal_autocheckpoint"), std::vector<std::string>{"1000"});
}

TEST(SyncParallel, StoreFailureReportedAsOnTheCallingThread) {
  std::vector<Round> rounds = {{[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 10); }},
                               {[](FakeAdapter& a, const fs::path& r) {
                                 a.files = files(r, 10, 20);
                                 a.parse = [](const DiscoveredSource& s) {
                                   auto p = slow_parse(s);
                                   if (platform::file_stem_text(s.path) == "f003")
                                     p->sessions[0].turns[1].ordinal = 0;
                                   return p;
                                 };
                               }}};
  test::TempDir root;
  Outcome pooled = run_scenario(rounds, root.path(), {4, 1});
  ASSERT_EQ(pooled.reports.size(), 2u);
  EXPECT_EQ(pooled.reports[1],
            "workbuddy true true - 10 3 0 0 [<scan>: database error: UNIQUE constraint failed: "
            "turns.session_rowid, turns.ordinal]");
}

TEST(SyncBatch, AFileRefusedInTheMiddleOfABatchKeepsItsRowsAndTheEarlierFilesStay) {
  test::TempDir root;
  std::vector<Round> rounds = {
      {[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 30); }},
      {[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 30, 11); }, false, refuse_f017}};
  Outcome first = run_scenario({rounds[0]}, root.path(), {4, SIZE_MAX});
  Outcome both = run_scenario(rounds, root.path(), {4, SIZE_MAX});
  ASSERT_EQ(both.reports.size(), 2u);
  EXPECT_EQ(both.reports[1], "workbuddy true true - 30 17 0 0 [<scan>: database error: refused]");
  // f000 to f016 hold their new sizes; f017 and the files after it, never
  // looked at, their old rows.
  auto sizes = [](const Outcome& o) {  // the rows of `sources`, after the query's text
    return std::vector<std::string>(o.cache.begin() + 1, o.cache.begin() + 31);
  };
  auto old_rows = sizes(first), new_rows = sizes(both);
  for (size_t i = 0; i < 30; ++i) {
    auto size = fmt::format("|{}|", (i < 17 ? 11 : 10) + i);
    EXPECT_NE(new_rows[i].find(size), std::string::npos) << new_rows[i];
    if (i >= 17) {
      EXPECT_EQ(new_rows[i], old_rows[i]);
    }
  }
  // The refused file keeps its session with its turns and steps as they were.
  auto rows_of_f017 = [](const Outcome& o) {
    std::vector<std::string> out;
    for (const auto& row : o.cache) {
      if (row.find("|f017|") != std::string::npos) out.push_back(row);
    }
    return out;
  };
  EXPECT_EQ(rows_of_f017(both), rows_of_f017(first));
}

// A scan killed after some batches were committed leaves a sound cache that
// holds those batches' files, and the next scan parses the rest into the rows
// an uninterrupted scan gives.
TEST(SyncBatch, KilledMidScanTheNextScanCompletesToTheSameRows) {
  test::TempDir root, dir;
  const fs::path cache = dir.path() / "kestrune.db";
  const auto arrange = [](FakeAdapter& a, const fs::path& r) { a.files = files(r, 40); };
  auto sync_once = [&](db::Connection& conn, const SyncProgressFn& progress) {
    FakeAdapter wb{Agent::WorkBuddy}, qw{Agent::QwenWork}, dw{Agent::DoubaoWork};
    wb.root_ = root.path();
    wb.parse = slow_parse;
    qw.implemented_ = false;
    dw.implemented_ = false;
    arrange(wb, root.path());
    adapters::AdapterTable table{&wb, &qw, &dw};
    SyncOptions o;
    o.agents = {Agent::WorkBuddy};
    o.parse_workers = 2;
    o.batch = files_only(5);
    return sync_agent_sources(conn, table, o, progress);
  };

  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Killed while file 23 is under way: files 0 to 19 are committed in four
    // batches, 20 to 22 are in the open one.
    auto conn = store::open_cache(cache);
    if (!conn) _exit(2);
    (void)sync_once(*conn, [](const SyncProgress& p) {
      if (p.phase == SyncPhase::Parsing && p.done == 23) kill(getpid(), SIGKILL);
    });
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  auto conn = store::open_cache(cache);
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  EXPECT_EQ(test::dump_rows(*conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(test::dump_rows(*conn, "SELECT COUNT(*) FROM sources"), std::vector<std::string>{"20"});
  auto reports = sync_once(*conn, {});
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(report_text(reports->at(0)), "workbuddy true true - 40 20 20 0");
  EXPECT_EQ(test::dump_rows(*conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // Every row but the fingerprint's: the record kinds of the files committed
  // before the kill were gathered by a run that never reached its fingerprint
  // update, as with a transaction per file, and the next run does not parse
  // those files again.
  auto without_fingerprint = [](std::vector<std::string> rows) {
    auto at = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
      return r.find("FROM fingerprints") != r.npos;
    });
    rows.erase(at, rows.end());
    return rows;
  };
  Outcome uninterrupted = run_scenario({{arrange}}, root.path(), {2, 5});
  EXPECT_EQ(without_fingerprint(dump_cache(*conn)), without_fingerprint(uninterrupted.cache));
}

}  // namespace
}  // namespace kestrune::sync
