// Parsing on worker threads must not change what a synchronisation does: the
// same rows with the same ids, the same reports, the same progress calls.
// Each scenario runs twice, on the calling thread and on a pool, into two
// fresh caches, and the two are compared whole.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "db/connection.hpp"
#include "store/fake_adapter.hpp"
#include "model/hash.hpp"
#include "store/schema.hpp"
#include "sync/sync.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"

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
  std::string s = fmt::format("{} {} {} {} {} {} {} {}", model::to_text(r.agent), r.implemented,
                              r.root_found, r.app_version.value_or("-"), r.discovered, r.parsed,
                              r.unchanged, r.removed);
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
};

struct Outcome {
  std::vector<std::string> cache;
  std::vector<std::string> reports;
  std::vector<std::string> progress;
};

// Path hashes are stored, so both runs of a scenario use one root.
Outcome run_scenario(const std::vector<Round>& rounds, const fs::path& root,
                     std::optional<size_t> workers) {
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
    SyncOptions o;
    o.agents = {Agent::WorkBuddy};
    o.force = round.force;
    o.parse_workers = workers;
    auto reports = sync_agent_sources(conn, table, o, [&](const SyncProgress& p) {
      out.progress.push_back(progress_text(p));
    });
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
      {"a parse failure in one file",
       {{[](FakeAdapter& a, const fs::path& r) {
         a.files = files(r, 30);
         a.parse = [](const DiscoveredSource& s) -> model::Result<model::ParsedSource> {
           if (platform::file_stem_text(s.path) == "f013")
             return std::unexpected(model::CoreError::io(s.path, 5));
           return slow_parse(s);
         };
       }}}},
      {"a skipped file",
       {{[](FakeAdapter& a, const fs::path& r) {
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
      {"a path listed twice",
       {{[](FakeAdapter& a, const fs::path& r) {
         a.files = files(r, 8);
         a.files.insert(a.files.begin() + 5, a.files[2]);
       }}}},
      {"nothing discovered", {{[](FakeAdapter& a, const fs::path&) { a.files.clear(); }}}},
  };
  test::TempDir root;
  for (const auto& sc : scenarios) {
    Outcome plain = run_scenario(sc.rounds, root.path(), 0);
    for (size_t workers : {1, 3, 8}) {
      Outcome pooled = run_scenario(sc.rounds, root.path(), workers);
      EXPECT_EQ(pooled.cache, plain.cache) << sc.name << ", " << workers << " workers";
      EXPECT_EQ(pooled.reports, plain.reports) << sc.name << ", " << workers << " workers";
      EXPECT_EQ(pooled.progress, plain.progress) << sc.name << ", " << workers << " workers";
    }
  }
}

TEST(SyncParallel, StoreFailureReportedAsOnTheCallingThread) {
  std::vector<Round> rounds = {
      {[](FakeAdapter& a, const fs::path& r) { a.files = files(r, 10); }},
      {[](FakeAdapter& a, const fs::path& r) {
        a.files = files(r, 10, 20);
        a.parse = [](const DiscoveredSource& s) {
          auto p = slow_parse(s);
          if (platform::file_stem_text(s.path) == "f003") p->sessions[0].turns[1].ordinal = 0;
          return p;
        };
      }}};
  test::TempDir root;
  Outcome pooled = run_scenario(rounds, root.path(), 4);
  ASSERT_EQ(pooled.reports.size(), 2u);
  EXPECT_EQ(pooled.reports[1],
            "workbuddy true true - 10 3 0 0 [<scan>: database error: UNIQUE constraint failed: "
            "turns.session_rowid, turns.ordinal]");
}

}  // namespace
}  // namespace kestrune::sync
