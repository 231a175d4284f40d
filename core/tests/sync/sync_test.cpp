/*
 * Runs whole synchronisations of fake adapters into a real cache in a temporary folder, and checks
 * the reports, the progress calls, the calls made on the adapters and the stored rows. Most tests
 * set the files, parse function or groups of wb_, call sync_one, change something and call it
 * again, since what a call does depends on the rows the one before left. The call log and
 * progress_ grow from call to call, so a test that looks at one call clears them first. Stored
 * rows are compared as text, columns joined by bars and NULL spelled out, so the order of columns
 * in the schema matters here. Triggers that refuse a statement stand in for database errors.
 */
#include "sync/sync.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "model/hash.hpp"
#include "model/json_forms.hpp"
#include "store/benchmark_labels.hpp"
#include "store/fake_adapter.hpp"
#include "store/fingerprints.hpp"
#include "store/schema.hpp"
#include "store/turn_detail.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::sync {
namespace {

namespace fs = std::filesystem;
using adapters::DiscoveredSource;
using model::CoreError;
using test::FakeAdapter;

std::vector<std::string> dump(db::Connection& conn, std::string_view sql) {
  return test::dump_rows(conn, sql);
}

// The name goes into the SQL as it is, so a caller may add a condition, as in "sessions WHERE
// group_name IS NOT NULL".
int64_t count(db::Connection& conn, std::string_view table) {
  return std::stoll(dump(conn, fmt::format("SELECT COUNT(*) FROM {}", table)).at(0));
}

// The key that a file has in sources.path_hash, computed here apart from the sync so that tests
// can predict it or aim a trigger at one file.
std::string path_hash(const fs::path& p) {
  return model::sha256_hex(platform::path_text(p));
}

// An empty list of agents means all of them, and a root given here takes the place of the
// adapter's own.
SyncOptions options(std::vector<Agent> agents, bool force = false,
                    std::map<Agent, fs::path> roots = {}) {
  SyncOptions o;
  // These tests pin the adapter calls of the plain loop; parsing ahead on
  // workers is checked against it in sync_parallel_test.
  o.parse_workers = 0;
  o.agents = std::move(agents);
  o.force = force;
  o.roots = std::move(roots);
  return o;
}

model::ContextUsage total(double tokens) {
  model::ContextUsage c;
  c.total_tokens = tokens;
  return c;
}

// The cache, the adapters and the table are new for each test, so row ids start at 1 and the tests
// can state them as plain numbers.
class SyncTest : public ::testing::Test {
 protected:
  // Uses dir_, which must therefore be declared before conn_.
  SyncTest() : conn_(store::open_cache(dir_.path() / "kestrune.db").value()) {
    root_ = dir_.path() / "wb";
    fs::create_directories(root_);
    wb_.root_ = root_;
    // The other two agents stay unimplemented unless a test turns them on, so a call that names
    // them gets a bare report and scans nothing for them.
    qw_.implemented_ = false;
    db_.implemented_ = false;
  }

  // Builds the record that discovery would return and writes nothing to disk. Size and time are
  // the two values a scan compares with the stored row to decide whether to parse.
  DiscoveredSource file(std::string_view stem, uint64_t size = 10, int64_t mtime = 100,
                        model::SessionKind kind = model::SessionKind::Main,
                        std::optional<std::string> parent = std::nullopt) {
    return {root_ / (std::string(stem) + ".jsonl"), std::move(parent), size, mtime, kind};
  }

  // Adds to progress_ instead of replacing it. A call that fails as a whole marks the test as
  // failed and gives an empty list, so callers must check the size before they index.
  std::vector<AgentScanReport> sync(const SyncOptions& o) {
    auto r = sync_agent_sources(conn_, table_, o,
                                [this](const SyncProgress& p) { progress_.push_back(p); });
    // The message is evaluated only when the check fails; error() may not be asked of a result
    // that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(std::vector<AgentScanReport>{});
  }

  // Scans WorkBuddy alone. The empty report returned when there is none keeps the index within
  // bounds after the failed check.
  AgentScanReport sync_one(bool force = false) {
    auto reports = sync(options({Agent::WorkBuddy}, force));
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? AgentScanReport{} : reports[0];
  }

  // Gives "id:session" in id order. The id tells whether a session's row was left alone or written
  // anew, which the session's name alone would not show.
  std::vector<std::string> session_ids() {
    return dump(conn_, "SELECT id || ':' || session_id FROM sessions ORDER BY id");
  }

  // Members are destroyed in reverse order, so the connection closes before the folder with its
  // database is removed.
  test::TempDir dir_;
  db::Connection conn_;
  fs::path root_;
  FakeAdapter wb_{Agent::WorkBuddy};
  FakeAdapter qw_{Agent::QwenWork};
  FakeAdapter db_{Agent::DoubaoWork};
  // Holds pointers to the three adapters above, so what a test changes on them between two calls
  // takes effect in the next one.
  adapters::AdapterTable table_{&wb_, &qw_, &db_};
  std::vector<SyncProgress> progress_;
};

TEST_F(SyncTest, StoresEveryColumnOfAParsedFile) {
  wb_.version_ = "3.1";
  wb_.files = {file("a", 42, 1234)};
  wb_.parse = [](const DiscoveredSource&) {
    model::ParsedSource p;
    // The sources row adds the file's own warnings to those of its sessions: 2 here and 1 in the
    // session below give the 3 expected for x, and the session's one skipped line gives 1.
    p.warnings.unknown_event_types["x"] = 2;
    p.event_count = 3;
    p.first_event_ms = 100;
    p.last_event_ms = 200;
    model::Session s;
    s.session_id = "s1";
    s.started_ms = 100;
    s.ended_ms = 200;
    s.workspace_hash = "ws";
    s.cost = 0.5;
    s.cost_unit = "USD";
    s.context = total(5000);
    s.warnings.skipped_lines = 1;
    s.warnings.unknown_event_types["x"] = 1;
    model::Turn t;
    t.ordinal = 0;
    t.started_ms = 100;
    t.ended_ms = 200;
    t.marker_ms = 190;
    t.end_reason = "end";
    t.measures.model_ms = 50;
    t.measures.tool_ms = 30;
    t.measures.interaction_ms = 10;
    t.measures.other_ms = 10;
    // These five counters do not fit the two steps below. They run from 1 to 5 so that two columns
    // written in the wrong order would show.
    t.measures.step_count = 1;
    t.measures.steps_with_usage = 2;
    t.measures.tool_call_count = 3;
    t.measures.tool_fail_count = 4;
    t.measures.model_error_count = 5;
    t.usage.input_tokens = 10;
    t.usage.output_tokens = 20;
    t.usage.reasoning_tokens = 1;
    t.usage.cost = 0.25;
    t.usage.cost_unit = "USD";
    t.reported_ms = 100;
    t.duration_source = model::DurationSource::Reported;
    t.split = model::DurationSource::Inferred;
    model::Step used;
    used.at_ms = 100;
    used.kind = model::StepKind::ModelOutput;
    used.bucket = model::Bucket::Model;
    used.duration_ms = 50;
    used.status = "ok";
    used.model = "m";
    used.step_index = 1;
    used.is_step_start = true;
    // A usage that is present but mostly empty: the input tokens are stored as 10 and each of the
    // other usage columns as NULL.
    used.usage = model::Usage{};
    used.usage->input_tokens = 10;
    model::Step bare;
    bare.seq = 1;
    bare.at_ms = 150;
    bare.kind = model::StepKind::ToolResult;
    bare.bucket = model::Bucket::Tool;
    bare.duration_ms = 30;
    bare.tool = "read";
    bare.has_error = true;
    t.steps = {used, bare};
    // read is added before grep, yet grep is expected with the lower rowid: the rows go in by
    // name, not in the order they were added.
    t.tool_stats["read"] = {"read", 1, 0, 30.0};
    t.tool_stats["grep"] = {"grep", 2, 1, 0.5};
    t.model_stats["m"] = {"m", 1, 50.0, 10, 20, 0.25};
    s.turns.push_back(t);
    p.sessions.push_back(s);
    return model::Result<model::ParsedSource>(p);
  };
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.parsed, 1u);
  EXPECT_TRUE(r.failures.empty());

  std::string hash = path_hash(root_ / "a.jsonl");
  auto sources = dump(conn_, "SELECT * FROM sources");
  ASSERT_EQ(sources.size(), 1u);
  // All columns but the last, which holds the time of the parse and cannot be known beforehand. It
  // is checked below for being a plausible count of milliseconds.
  std::string fixed =
      "workbuddy|" + hash + "|s1|main|42|1234|3|100|200|" +
      R"({"unknown_event_types":{"x":3},"skipped_lines":1,"events_without_timestamp":0,"orphan_tool_results":0,)"
      R"("orphan_model_events":0,"out_of_order_events":0,"duplicate_usage_records":0,"inconsistent_reported_durations":0})"
      "|3.1|";
  EXPECT_TRUE(sources[0].starts_with(fixed)) << sources[0];
  EXPECT_GT(std::stoll(sources[0].substr(fixed.size())), 1'600'000'000'000);

  // The parse above sets no app version; the 3.1 in this row is the one the adapter reports.
  EXPECT_EQ(
      dump(conn_, "SELECT * FROM sessions"),
      (std::vector<std::string>{"1|workbuddy|" + hash + "|s1|main|NULL|100|200|ws|3.1|0.5|USD|" +
                                model::context_usage_to_json(total(5000)) + "|NULL|NULL"}));
  EXPECT_EQ(dump(conn_, "SELECT * FROM turns"),
            (std::vector<std::string>{
                "1|1|0|100|200|190|end|50|30|10|10|1|2|3|4|5|10|20|NULL|1|0.25|USD|NULL|100|"
                "reported|inferred"}));
  // The second column is the turn's row id and the third the step's seq, so both steps belong to
  // turn 1. A false flag is stored as 0, while a missing tool or status is NULL.
  EXPECT_EQ(
      dump(conn_, "SELECT * FROM steps ORDER BY id"),
      (std::vector<std::string>{
          "1|1|0|100|model_output|model|50|NULL|ok|m|1|1|10|NULL|NULL|NULL|NULL|NULL|0",
          "2|1|1|150|tool_result|tool|30|read|NULL|NULL|0|0|NULL|NULL|NULL|NULL|NULL|NULL|1"}));
  EXPECT_EQ(dump(conn_, "SELECT * FROM tool_stats ORDER BY rowid"),
            (std::vector<std::string>{"1|grep|2|1|0.5", "1|read|1|0|30"}));
  EXPECT_EQ(dump(conn_, "SELECT * FROM model_stats"),
            (std::vector<std::string>{"1|m|1|50|10|20|0.25"}));
}

TEST_F(SyncTest, ASecondCallParsesNothing) {
  wb_.files = {file("a"), file("b"), file("c")};
  AgentScanReport first = sync_one();
  EXPECT_EQ(first.discovered, 3u);
  EXPECT_EQ(first.parsed, 3u);
  EXPECT_EQ(count(conn_, "sessions"), 3);
  // Without this the stems parsed by the first call would still be in the log when it is checked
  // for being empty.
  wb_.calls.clear();

  AgentScanReport second = sync_one();
  EXPECT_EQ(second.discovered, 3u);
  EXPECT_EQ(second.unchanged, 3u);
  EXPECT_EQ(second.parsed, 0u);
  EXPECT_EQ(second.removed, 0u);
  EXPECT_TRUE(second.failures.empty());
  EXPECT_TRUE(wb_.parsed_stems().empty());
}

// The stored size and time must both equal the discovered ones for a file to be passed over. The
// last case has an earlier time, so a test for "newer than stored" would not do.
TEST_F(SyncTest, EitherASizeOrATimeChangeParsesAgain) {
  struct Case {
    std::string name;
    uint64_t size;
    int64_t mtime;
    bool parsed;
  };
  for (const Case& c : std::vector<Case>{{"same", 10, 100, false},
                                         {"size only", 11, 100, true},
                                         {"time only", 10, 101, true},
                                         {"time earlier", 10, 99, true}}) {
    SCOPED_TRACE(c.name);
    // Brings the stored row back to size 10 and time 100 before each case, whatever the case
    // before left; the log is cleared after it so that this parse does not count.
    wb_.files = {file("a", 10, 100)};
    sync_one();
    wb_.calls.clear();
    wb_.files = {file("a", c.size, c.mtime)};
    AgentScanReport r = sync_one();
    EXPECT_EQ(r.parsed, c.parsed ? 1u : 0u);
    EXPECT_EQ(r.unchanged, c.parsed ? 0u : 1u);
    EXPECT_EQ(wb_.parsed_stems().size(), c.parsed ? 1u : 0u);
    EXPECT_EQ(count(conn_, "sources"), 1);
    EXPECT_EQ(count(conn_, "sessions"), 1);
  }
}

TEST_F(SyncTest, ForceParsesEverythingIntoNewRows) {
  wb_.files = {file("a"), file("b")};
  sync_one();
  EXPECT_EQ(session_ids(), (std::vector<std::string>{"1:a", "2:b"}));
  AgentScanReport r = sync_one(true);
  EXPECT_EQ(r.parsed, 2u);
  EXPECT_EQ(r.unchanged, 0u);
  // Each file's old rows go before its new ones are written, and new ids follow the highest in
  // use: a leaves 1 and takes 3 after b's 2, then b leaves 2 and takes 4. The counts below show
  // that no old turns or steps stayed behind.
  EXPECT_EQ(session_ids(), (std::vector<std::string>{"3:a", "4:b"}));
  EXPECT_EQ(count(conn_, "turns"), 2);
  EXPECT_EQ(count(conn_, "steps"), 2);
}

TEST_F(SyncTest, ALabelSurvivesAForcedRescanUnderNewRowIds) {
  wb_.files = {file("a"), file("b")};
  sync_one();
  // The label is set through row id 1 and read back through row id 3, so it has to be kept under
  // something that outlasts the row. The last argument is the clock, fixed at 5.
  auto set = store::set_task_label(conn_, 1, "gold", [] { return int64_t{5}; });
  ASSERT_TRUE(set) << set.error().display();
  sync_one(true);
  ASSERT_EQ(session_ids(), (std::vector<std::string>{"3:a", "4:b"}));
  auto detail = store::load_turn_detail(conn_, 3);
  // The first test is for an error, the second for a turn that was not found.
  ASSERT_TRUE(detail && *detail);
  EXPECT_EQ((*detail)->row.benchmark_label, "gold");
}

TEST_F(SyncTest, AVanishedFileLosesItsRowsButNotItsLabels) {
  wb_.files = {file("a"), file("b")};
  sync_one();
  // Written straight into the table, for the session a whose file is about to vanish. The label
  // has to survive although its session, turn, step and tool row are deleted.
  ASSERT_TRUE(conn_.execute("INSERT INTO benchmarks VALUES ('workbuddy', 'a', 0, 1, 'gold', 1)"));
  wb_.files = {file("b")};
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(r.unchanged, 1u);
  // b did not change, so it keeps its row and id 2; only a's rows are gone.
  EXPECT_EQ(session_ids(), (std::vector<std::string>{"2:b"}));
  EXPECT_EQ(count(conn_, "turns"), 1);
  EXPECT_EQ(count(conn_, "steps"), 1);
  EXPECT_EQ(count(conn_, "tool_stats"), 1);
  EXPECT_EQ(count(conn_, "benchmarks"), 1);
}

TEST_F(SyncTest, ARowOfNegativeSizeMatchesNoFileAndVanishesAsAnyOther) {
  wb_.files = {file("a"), file("b")};
  sync_one();
  // File sizes are unsigned, so -1 can equal none of them. a is still discovered and is parsed
  // again, which brings its size back to 10; b is no longer discovered and is removed like any
  // other row.
  ASSERT_TRUE(conn_.execute("UPDATE sources SET byte_size = -1"));
  wb_.files = {file("a")};
  wb_.calls.clear();
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(r.unchanged, 0u);
  EXPECT_EQ(r.parsed, 1u);
  EXPECT_EQ(wb_.parsed_stems(), std::vector<std::string>{"a"});
  EXPECT_EQ(dump(conn_, "SELECT byte_size FROM sources"), std::vector<std::string>{"10"});
}

TEST_F(SyncTest, AFailedRemovalDeletesAndCountsNothing) {
  wb_.files = {file("a"), file("b"), file("c")};
  sync_one();
  // b and c have both vanished, but only the deletion of c is refused. All three rows must still
  // be there afterwards, so the removals of one scan succeed or fail together, and the count stays
  // 0 even if b's deletion had gone through first.
  ASSERT_TRUE(conn_.execute_batch(
      fmt::format("CREATE TRIGGER refuse BEFORE DELETE ON sources WHEN old.path_hash = '{}' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                  path_hash(root_ / "c.jsonl"))));
  wb_.files = {file("a")};
  wb_.calls.clear();
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.removed, 0u);
  EXPECT_EQ(r.failures, (std::vector<ScanFailure>{{"<scan>", "database error: refused"}}));
  EXPECT_EQ(count(conn_, "sources"), 3);
  EXPECT_TRUE(wb_.parsed_stems().empty());
}

// A root that is not there says nothing about the files, so their rows stay. A root that is there
// and lists no files means that they are gone.
TEST_F(SyncTest, MissingRootKeepsRowsEmptyDiscoveryRemovesThem) {
  wb_.files = {file("a"), file("b")};
  sync_one();

  progress_.clear();
  wb_.calls.clear();
  // This folder is never created. The report still names it, so a user can see where the scan
  // looked.
  wb_.root_ = dir_.path() / "gone";
  AgentScanReport missing = sync_one();
  EXPECT_TRUE(missing.implemented);
  EXPECT_EQ(missing.root, dir_.path() / "gone");
  EXPECT_FALSE(missing.root_found);
  EXPECT_TRUE(missing.failures.empty());
  EXPECT_EQ(progress_, (std::vector<SyncProgress>{{SyncPhase::Done, Agent::WorkBuddy, 0, 0}}));
  EXPECT_EQ(count(conn_, "sources"), 2);

  // A file where the root should be is not a root either.
  std::ofstream(dir_.path() / "plain") << "x";
  wb_.root_ = dir_.path() / "plain";
  EXPECT_FALSE(sync_one().root_found);

  wb_.root_.reset();
  AgentScanReport rootless = sync_one();
  EXPECT_FALSE(rootless.root_found);
  EXPECT_EQ(rootless.root, std::nullopt);
  // The log was last cleared before the first of these three calls, so this covers the missing
  // folder, the plain file and the absent root alike.
  EXPECT_TRUE(wb_.calls.empty());  // without a root nothing more is asked

  // Back to the real folder, now with no files in it: both stored files count as removed and their
  // sessions go with them.
  wb_.root_ = root_;
  wb_.files.clear();
  AgentScanReport empty = sync_one();
  EXPECT_TRUE(empty.root_found);
  EXPECT_EQ(empty.discovered, 0u);
  EXPECT_EQ(empty.removed, 2u);
  EXPECT_EQ(count(conn_, "sources"), 0);
  EXPECT_EQ(count(conn_, "sessions"), 0);
}

// The adapter knows no root of its own here, so the scan can succeed only through the root in the
// options, which the report then names.
TEST_F(SyncTest, ARootOverrideReplacesTheAdaptersRoot) {
  wb_.root_.reset();
  wb_.files = {file("a")};
  auto reports = sync(options({Agent::WorkBuddy}, false, {{Agent::WorkBuddy, root_}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].root, root_);
  EXPECT_TRUE(reports[0].root_found);
  EXPECT_EQ(reports[0].parsed, 1u);
}

TEST_F(SyncTest, ADiscoveryErrorEndsTheAgentOnly) {
  wb_.files = {file("a")};
  sync_one();
  // An error must not be taken for an empty list of files, which would remove the row that the
  // first call stored.
  wb_.discover_error = CoreError::io(root_ / "projects", EACCES);
  db_.implemented_ = true;
  db_.root_ = root_;
  db_.files = {file("d")};
  // DoubaoWork is named first, yet the reports come with WorkBuddy first: they follow a fixed
  // order of agents, not the order of the request.
  auto reports = sync(options({Agent::DoubaoWork, Agent::WorkBuddy}));
  ASSERT_EQ(reports.size(), 2u);
  const AgentScanReport& r = reports[0];
  EXPECT_EQ(r.agent, Agent::WorkBuddy);
  EXPECT_TRUE(r.root_found);
  EXPECT_EQ(r.discovered, 0u);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].label, "<scan>");
  // The message names the last part of the path only. What follows the colon is the system's own
  // wording, so the test compares just the beginning.
  EXPECT_TRUE(r.failures[0].error.starts_with("io error on projects: ")) << r.failures[0].error;
  EXPECT_EQ(count(conn_, "sources"), 2);  // nothing of workbuddy removed
  EXPECT_EQ(reports[1].agent, Agent::DoubaoWork);
  EXPECT_EQ(reports[1].parsed, 1u);
}

TEST_F(SyncTest, AFileThatFailsToParseIsListedAndKeepsItsRows) {
  wb_.files = {file("a"), file("b"), file("c")};
  sync_one();
  // All three sizes change so that all three are parsed again; otherwise the failing parse
  // function would not be called.
  wb_.files = {file("a", 11), file("b", 11), file("c", 11)};
  wb_.parse = [](const DiscoveredSource& s) -> model::Result<model::ParsedSource> {
    std::string stem = platform::file_stem_text(s.path);
    // a fails with an error, while b parses but asks to be skipped. Both end up among the failures
    // under their file's stem, and neither counts as parsed.
    if (stem == "a") return std::unexpected(CoreError::text("坏文件"));
    model::ParsedSource p = test::simple_parse(s);
    if (stem == "b") {
      p.skip_reason = "用不了";
      p.structure.kinds = {"event:skipped"};
    }
    return p;
  };
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.failures, (std::vector<ScanFailure>{{"a", "坏文件"}, {"b", "用不了"}}));
  EXPECT_EQ(r.parsed, 1u);
  // c was stored again and still has id 3: its old row held the highest id, which was free once
  // that row was gone. a and b keep their rows because nothing replaced them.
  EXPECT_EQ(session_ids(), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
  // Both kept their old size, so the next call tries them again.
  EXPECT_EQ(dump(conn_, "SELECT byte_size FROM sources ORDER BY byte_size"),
            (std::vector<std::string>{"10", "10", "11"}));
  // The refused file's structure still reached the fingerprint.
  auto fp = store::load_fingerprint_rows(conn_).value();
  ASSERT_EQ(fp.size(), 1u);
  EXPECT_NE(fp[0].seen_json.find("event:skipped"), std::string::npos);
  wb_.calls.clear();
  sync_one();
  // c now matches its stored size and is passed over.
  EXPECT_EQ(wb_.parsed_stems(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SyncTest, AStatementFailingInsideAFileKeepsItsEarlierRowsAndEndsTheAgent) {
  wb_.files = {file("a"), file("b")};
  sync_one();
  auto before = dump(conn_, "SELECT * FROM sources ORDER BY path_hash");
  auto turns_before = dump(conn_, "SELECT * FROM turns ORDER BY id");

  wb_.files = {file("a", 20), file("b", 20)};
  wb_.groups = {{"a", "G"}};
  wb_.parse = [](const DiscoveredSource& s) {
    model::ParsedSource p = test::simple_parse(s);
    p.structure.kinds.insert("event:new");
    // The table allows an ordinal once per session, so the second turn is refused after a's old
    // rows were replaced and its first new turn was written. All of that has to be undone.
    p.sessions[0].turns.push_back(p.sessions[0].turns[0]);  // a second turn with the same ordinal
    return model::Result<model::ParsedSource>(p);
  };
  wb_.calls.clear();
  AgentScanReport r = sync_one();
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].label, "<scan>");
  EXPECT_EQ(r.failures[0].error,
            "database error: UNIQUE constraint failed: turns.session_rowid, turns.ordinal");
  EXPECT_EQ(r.parsed, 0u);
  // Holds because these options parse without workers; with workers b could have been parsed ahead
  // before a failed to store.
  EXPECT_EQ(wb_.parsed_stems(), (std::vector<std::string>{"a"}));  // b is not looked at
  EXPECT_EQ(dump(conn_, "SELECT * FROM sources ORDER BY path_hash"), before);
  EXPECT_EQ(dump(conn_, "SELECT * FROM turns ORDER BY id"), turns_before);
  EXPECT_EQ(session_ids(), (std::vector<std::string>{"1:a", "2:b"}));
  // No transaction may be left open, or the next statements on this connection would run inside
  // it.
  EXPECT_TRUE(conn_.in_autocommit());
  // Neither the fingerprint nor the groups ran.
  EXPECT_EQ(store::load_fingerprint_rows(conn_).value()[0].seen_json.find("event:new"),
            std::string::npos);
  EXPECT_EQ(count(conn_, "sessions WHERE group_name IS NOT NULL"), 0);
}

// A first load writes many rows per statement without a statement journal:
// the row the statement failed on is not its first, and the rows before it
// must still go with the file.
TEST_F(SyncTest, AStatementFailingInsideAFileOfAFirstLoadTakesTheFilesRowsOnly) {
  wb_.files = {file("a"), file("b"), file("c")};
  wb_.parse = [](const DiscoveredSource& s) {
    model::ParsedSource p = test::simple_parse(s);
    if (platform::file_stem_text(s.path) == "b") {
      // Four turns go in as one statement; the last repeats the first's ordinal.
      std::vector<model::Turn>& turns = p.sessions[0].turns;
      for (int64_t ordinal : {1, 2, 0}) {
        turns.push_back(turns[0]);
        turns.back().ordinal = ordinal;
      }
    }
    return model::Result<model::ParsedSource>(p);
  };
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.failures,
            (std::vector<ScanFailure>{
                {"<scan>",
                 "database error: UNIQUE constraint failed: turns.session_rowid, turns.ordinal"}}));
  // a was stored before b failed and stays. c is not looked at, since a database error ends the
  // agent's scan, unlike a file that merely fails to parse.
  EXPECT_EQ(r.parsed, 1u);
  EXPECT_EQ(wb_.parsed_stems(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(session_ids(), (std::vector<std::string>{"1:a"}));
  // The single row left in each table is a's, so none of b's turns 0, 1 and 2 stayed behind.
  for (std::string_view table : {"sources", "turns", "steps", "tool_stats"})
    EXPECT_EQ(count(conn_, table), 1) << table;
  // Also compares the indexes with their tables, so a row taken out of one but not the other would
  // show.
  EXPECT_EQ(dump(conn_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_TRUE(conn_.in_autocommit());
}

// Every row of a file, written in any of its tables, goes with it when a later
// row fails; the rows stay as a scan without the failing file leaves them, and
// once the failure is gone the next scan gives the rows of a scan that never
// failed.
TEST_F(SyncTest, AFileOfAFirstLoadFailingInAnyTableLeavesNoRowOfIt) {
  // b holds two sessions of two turns, each with steps and both statistics;
  // its last row of each table is the one refused.
  auto parse = [](const DiscoveredSource& s) {
    model::ParsedSource p = test::simple_parse(s);
    // a and c stay as simple_parse makes them, so the rows they add are the same in every scan of
    // this test.
    if (platform::file_stem_text(s.path) != "b") return model::Result<model::ParsedSource>(p);
    model::Session& first = p.sessions[0];
    first.turns[0].model_stats["m"] = {"m", 1, 1.0, 1.0, 1.0, 0.0};
    first.turns.push_back(first.turns[0]);
    first.turns[1].ordinal = 1;
    first.turns[1].steps.push_back(first.turns[1].steps[0]);
    // The list may move when it grows, which leaves the reference to the first session dangling.
    // It is not used after this line, and the second session is looked up afresh.
    p.sessions.push_back(first);
    model::Session& last = p.sessions[1];
    last.session_id = "b2";
    model::Turn& t = last.turns[1];
    // From here on, b's last row in each table gets a value that no other row has, so that the
    // conditions below can pick out exactly that row.
    t.started_ms = 7;
    t.steps.back().seq = 9;
    t.tool_stats["z"] = {"z", 1, 0, 1.0};
    t.model_stats["z"] = {"z", 1, 1.0, 1.0, 1.0, 0.0};
    return model::Result<model::ParsedSource>(p);
  };
  // Leaves out the time of the parse, which differs between two scans, and includes the row ids of
  // the statistics, so that ids used up by a failed file would show.
  auto rows = [](db::Connection& conn) {
    std::vector<std::string> out;
    for (std::string_view sql :
         {"SELECT agent, path_hash, session_id, kind, byte_size, mtime_ms, event_count, "
          "warnings_json FROM sources ORDER BY rowid",
          "SELECT * FROM sessions ORDER BY id", "SELECT * FROM turns ORDER BY id",
          "SELECT * FROM steps ORDER BY id", "SELECT rowid, * FROM tool_stats ORDER BY rowid",
          "SELECT rowid, * FROM model_stats ORDER BY rowid"}) {
      auto part = dump(conn, sql);
      out.push_back(fmt::format("{}: {} rows", sql, part.size()));
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  // Scans the given files into a new database of that name and returns its rows. It changes the
  // files of wb_, so each case below sets them again.
  auto scanned = [&](std::vector<std::string_view> stems, std::string_view name) {
    auto conn = store::open_cache(dir_.path() / name).value();
    wb_.files.clear();
    for (std::string_view stem : stems) wb_.files.push_back(file(stem));
    EXPECT_TRUE(sync_agent_sources(conn, table_, options({Agent::WorkBuddy}), {}).has_value());
    return rows(conn);
  };
  wb_.parse = parse;
  const auto only_a = scanned({"a"}, "a.db");
  const auto all = scanned({"a", "b", "c"}, "all.db");
  // b has 1 source, 2 sessions, 4 turns, 6 steps, 5 tool rows and 5 model rows, 23 in all; c has
  // one row in each table but model_stats. The heading lines are the same number on both sides and
  // cancel out.
  ASSERT_EQ(all.size(), only_a.size() + 28);  // b's 23 rows and c's 5

  struct Case {
    const char* table;
    const char* last_row_of_b;
  };
  // {b} stands for the hash of b's path, which depends on the temporary folder and is filled in
  // below.
  const Case cases[] = {{"sources", "NEW.path_hash = '{b}'"}, {"sessions", "NEW.session_id = 'b2'"},
                        {"turns", "NEW.started_ms = 7"},      {"steps", "NEW.seq = 9"},
                        {"tool_stats", "NEW.tool = 'z'"},     {"model_stats", "NEW.model = 'z'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto conn = store::open_cache(dir_.path() / fmt::format("{}.db", c.table)).value();
    std::string when = c.last_row_of_b;
    if (auto at = when.find("{b}"); at != std::string::npos)
      when.replace(at, 3, path_hash(root_ / "b.jsonl"));
    // RAISE(FAIL) stops the statement but keeps the rows it has already written, where ABORT would
    // take them back. So nothing but the sync itself can remove the rows that b wrote before the
    // refusal.
    ASSERT_TRUE(
        conn.execute_batch(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON {} WHEN {} "
                                       "BEGIN SELECT RAISE(FAIL, 'refused'); END",
                                       c.table, when)));
    wb_.files = {file("a"), file("b"), file("c")};
    auto r = sync_agent_sources(conn, table_, options({Agent::WorkBuddy}), {}).value().at(0);
    EXPECT_EQ(r.failures, (std::vector<ScanFailure>{{"<scan>", "database error: refused"}}));
    EXPECT_EQ(r.parsed, 1u);
    // Equal down to the row ids to a scan that never saw b: the file is gone from each table,
    // whichever one refused it, and c was not reached.
    EXPECT_EQ(rows(conn), only_a);
    EXPECT_EQ(dump(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(conn.in_autocommit());

    ASSERT_TRUE(conn.execute_batch("DROP TRIGGER refuse"));
    // a is unchanged by now, and b and c are parsed as for the first time. They get the same ids
    // as in the scan that never failed, so the failed attempt used none up.
    r = sync_agent_sources(conn, table_, options({Agent::WorkBuddy}), {}).value().at(0);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(rows(conn), all);
  }
}

// The insert statements are used again from row to row and file to file: a
// value a row does not have is stored as NULL, whatever the row before held.
TEST_F(SyncTest, AnAbsentValueAfterAPresentOneIsStoredAsNull) {
  wb_.files = {file("a"), file("b")};
  wb_.parse = [](const DiscoveredSource& s) {
    model::ParsedSource p = test::simple_parse(s);
    if (platform::file_stem_text(s.path) != "a") return model::Result<model::ParsedSource>(p);
    model::Turn& t = p.sessions[0].turns[0];
    // a is stored first and fills the optional values that b lacks. A value left bound from a's
    // row would turn up in b's.
    t.marker_ms = 5;
    t.end_reason = "done";
    t.usage.input_tokens = 3;
    t.usage.cost_unit = "USD";
    t.context = total(10);
    t.reported_ms = 4;
    model::Step& step = t.steps[0];
    step.tool = "read";
    step.status = "ok";
    step.model = "m";
    // The order is input, output, cached, reasoning, cost and unit; the check below finds a's step
    // by its cost of 5.
    step.usage = model::Usage{1.0, 2.0, 3.0, 4.0, 5.0, "USD"};
    return model::Result<model::ParsedSource>(p);
  };
  sync_one();
  const std::string b_turns =
      "(SELECT t.id FROM turns t JOIN sessions s ON s.id = t.session_rowid "
      "WHERE s.session_id = 'b')";
  EXPECT_EQ(dump(conn_,
                 "SELECT marker_ms, end_reason, input_tokens, cost_unit, context_json, "
                 "reported_ms FROM turns WHERE id IN " +
                     b_turns),
            std::vector<std::string>{"NULL|NULL|NULL|NULL|NULL|NULL"});
  EXPECT_EQ(dump(conn_,
                 "SELECT tool, status, model, input_tokens, output_tokens, cached_tokens, "
                 "reasoning_tokens, cost, cost_unit FROM steps WHERE turn_id IN " +
                     b_turns),
            std::vector<std::string>{"NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"});
  // a's own values did reach the tables, so the NULLs above are not due to columns that are never
  // written.
  EXPECT_EQ(count(conn_, "steps WHERE tool = 'read' AND cost = 5"), 1);
  EXPECT_EQ(count(conn_, "turns WHERE end_reason = 'done' AND context_json IS NOT NULL"), 1);
}

TEST_F(SyncTest, ProgressSequence) {
  wb_.files = {file("a"), file("b"), file("c")};
  // WorkBuddy is named twice and last, yet it is scanned once and first. DoubaoWork, which is not
  // implemented, gets a single closing call with zeros.
  sync(options({Agent::DoubaoWork, Agent::WorkBuddy, Agent::WorkBuddy}));
  using P = SyncProgress;
  // Parsing reports the files done before each one: 0, 1 and 2 of 3. The third file is counted in
  // the closing call, so Parsing never shows 3 of 3.
  EXPECT_EQ(progress_, (std::vector<P>{{SyncPhase::Discovering, Agent::WorkBuddy, 0, 0},
                                       {SyncPhase::Parsing, Agent::WorkBuddy, 0, 3},
                                       {SyncPhase::Parsing, Agent::WorkBuddy, 1, 3},
                                       {SyncPhase::Parsing, Agent::WorkBuddy, 2, 3},
                                       {SyncPhase::Done, Agent::WorkBuddy, 3, 3},
                                       {SyncPhase::Done, Agent::DoubaoWork, 0, 0}}));
  EXPECT_EQ(to_text(SyncPhase::Discovering), "discovering");
  EXPECT_EQ(to_text(SyncPhase::Parsing), "parsing");
  EXPECT_EQ(to_text(SyncPhase::Done), "done");
}

TEST_F(SyncTest, EveryAgentWhenNoneIsNamed) {
  // An empty list gives a report for each agent. One that is not implemented still gets its
  // report, but its adapter is asked nothing, not even its version.
  auto reports = sync(options({}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].agent, Agent::WorkBuddy);
  EXPECT_EQ(reports[1].agent, Agent::QwenWork);
  EXPECT_FALSE(reports[1].implemented);
  EXPECT_FALSE(reports[1].root_found);
  EXPECT_EQ(reports[1].app_version, std::nullopt);
  EXPECT_EQ(reports[2].agent, Agent::DoubaoWork);
  EXPECT_TRUE(qw_.calls.empty());
}

TEST_F(SyncTest, GroupsReachSubAgentSessionsOfUnchangedFiles) {
  wb_.files = {file("m1"), file("sub", 10, 100, model::SessionKind::Subagent, "m1"), file("m2")};
  sync_one();
  db_.implemented_ = true;
  db_.root_ = root_;
  // The same file stem, and so the same session id, under another agent. The groups of WorkBuddy
  // must not reach it.
  db_.files = {file("m1")};
  sync(options({Agent::DoubaoWork}));

  // sub has no entry of its own and takes G1 from its parent m1. All three files are unchanged, so
  // groups are applied to stored rows and do not need a parse.
  wb_.groups = {{"m1", "G1"}, {"m2", "G2"}};
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.unchanged, 3u);
  EXPECT_EQ(dump(conn_, "SELECT agent, session_id, group_name FROM sessions ORDER BY id"),
            (std::vector<std::string>{"workbuddy|m1|G1", "workbuddy|sub|G1", "workbuddy|m2|G2",
                                      "doubaowork|m1|NULL"}));
}

// A sub-agent matched both by its own id and by its parent's takes the group
// of the later map entry, as running one UPDATE per entry in map order would;
// a group that changes is written again, one that did not is left alone.
TEST_F(SyncTest, GroupsOfTwoMatchingEntriesFollowTheMapOrder) {
  wb_.files = {file("p"), file("a", 10, 100, model::SessionKind::Subagent, "p"),
               file("s", 10, 100, model::SessionKind::Subagent, "p"), file("lone")};
  sync_one();
  // In map order a gets GA and then GP from its parent's entry, so it ends with GP. s gets GP
  // first and then GS from its own entry, so it ends with GS.
  wb_.groups = {{"a", "GA"}, {"p", "GP"}, {"s", "GS"}};
  sync_one();
  EXPECT_EQ(dump(conn_, "SELECT session_id, group_name FROM sessions ORDER BY id"),
            (std::vector<std::string>{"p|GP", "a|GP", "s|GS", "lone|NULL"}));
  // With only p left in the map, the parent's entry decides for a and s too, so s loses the GS it
  // had. lone matches nothing and stays without a group.
  wb_.groups = {{"p", "GP2"}};
  sync_one();
  EXPECT_EQ(dump(conn_, "SELECT session_id, group_name FROM sessions ORDER BY id"),
            (std::vector<std::string>{"p|GP2", "a|GP2", "s|GP2", "lone|NULL"}));
}

TEST_F(SyncTest, TitlesComeFromTheProductOnlyWhileShown) {
  // Both files have a title from the product, but b's parse gives one of its own, which wins. a
  // has none and takes the product's.
  wb_.files = {file("a"), file("b")};
  wb_.titles = {{"a", "from product"}, {"b", "from product"}};
  wb_.parse = [](const DiscoveredSource& s) {
    model::ParsedSource p = test::simple_parse(s);
    if (platform::file_stem_text(s.path) == "b") p.sessions[0].title = "own";
    return model::Result<model::ParsedSource>(p);
  };
  sync_one();
  // The product's titles are asked for once, before the first parse. The number after each stem is
  // 1 while titles are shown and 0 in the second part.
  EXPECT_EQ(wb_.calls,
            (std::vector<std::string>{"discover", "titles", "parse a 1", "parse b 1", "groups"}));
  EXPECT_EQ(dump(conn_, "SELECT title FROM sessions ORDER BY id"),
            (std::vector<std::string>{"from product", "own"}));

  ASSERT_TRUE(store::store_show_titles(conn_, false));
  wb_.parse = [](const DiscoveredSource& s) {
    return model::Result<model::ParsedSource>(test::simple_parse(s));
  };
  wb_.calls.clear();
  // Forced, because the files themselves did not change and would otherwise keep their rows with
  // the titles in them. The adapter is not asked for titles at all this time.
  sync_one(true);
  EXPECT_EQ(wb_.calls, (std::vector<std::string>{"discover", "parse a 0", "parse b 0", "groups"}));
  EXPECT_EQ(dump(conn_, "SELECT title FROM sessions ORDER BY id"),
            (std::vector<std::string>{"NULL", "NULL"}));
}

TEST_F(SyncTest, AFileWithoutSessionsStillGetsASourcesRow) {
  wb_.files = {file("empty")};
  wb_.parse = [](const DiscoveredSource&) {
    return model::Result<model::ParsedSource>(model::ParsedSource{});
  };
  AgentScanReport r = sync_one();
  EXPECT_EQ(r.parsed, 1u);
  for (auto& f : r.failures) ADD_FAILURE() << f.label << ": " << f.error;
  // quote() keeps an empty text apart from NULL, which plain output would not do as clearly.
  EXPECT_EQ(dump(conn_, "SELECT quote(session_id) FROM sources"), (std::vector<std::string>{"''"}));
  EXPECT_EQ(count(conn_, "fingerprints"), 0);  // no kinds, no fingerprint
  // The row is what lets the next scan pass over the file; without it, a file with no sessions
  // would be parsed each time.
  EXPECT_EQ(sync_one().unchanged, 1u);
}

TEST_F(SyncTest, FingerprintGrowsWithParsedFilesAndAnUnreadableOneEndsTheAgent) {
  wb_.version_ = "1.0";
  wb_.files = {file("a")};
  AgentScanReport first = sync_one();
  auto fp = store::load_fingerprint_rows(conn_).value();
  ASSERT_EQ(fp.size(), 1u);
  // The report carries the status as written.
  ASSERT_TRUE(first.fingerprint.has_value());
  EXPECT_EQ(*first.fingerprint, store::load_fingerprint_statuses(fp).value().at(0));
  // The first scan sets both the baseline and what has been seen, so they start out equal and
  // nothing counts as new.
  EXPECT_EQ(fp[0].baseline_json, R"({"kinds":["event:a"],"fields":{"event:a":["type"]}})");
  EXPECT_EQ(fp[0].seen_json, fp[0].baseline_json);
  EXPECT_EQ(fp[0].baseline_version, "1.0");

  wb_.files = {file("a"), file("b")};
  AgentScanReport grown = sync_one();
  fp = store::load_fingerprint_rows(conn_).value();
  ASSERT_TRUE(grown.fingerprint.has_value());
  EXPECT_EQ(*grown.fingerprint, store::load_fingerprint_statuses(fp).value().at(0));
  // Only b was parsed in this call, and its kind is new against the baseline. What was seen grows
  // by it while the baseline stays at a's, so the difference remains visible in later scans.
  EXPECT_EQ(grown.fingerprint->addition_lines, (std::vector<std::string>{"新的事件类型：b"}));
  EXPECT_EQ(fp[0].seen_json,
            R"({"kinds":["event:a","event:b"],"fields":{"event:a":["type"],"event:b":["type"]}})");
  EXPECT_EQ(fp[0].baseline_json, R"({"kinds":["event:a"],"fields":{"event:a":["type"]}})");

  // Text that is not JSON, so the next update of the fingerprint cannot read it.
  ASSERT_TRUE(conn_.execute("UPDATE fingerprints SET seen_json = 'nope'"));
  wb_.files = {file("a"), file("b"), file("c")};
  wb_.groups = {{"a", "G"}};
  AgentScanReport r = sync_one();
  // c was stored before the fingerprint was read, so it still counts as parsed. The groups come
  // after the fingerprint and are not applied.
  EXPECT_EQ(r.parsed, 1u);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].label, "<scan>");
  EXPECT_TRUE(r.failures[0].error.starts_with("结构指纹读不出来: ")) << r.failures[0].error;
  EXPECT_EQ(r.fingerprint, std::nullopt);
  EXPECT_EQ(count(conn_, "sessions WHERE group_name IS NOT NULL"), 0);
}

TEST_F(SyncTest, TheConnectionsPageCacheSizeComesBackAfterTheCall) {
  // A negative size counts in KiB. The value is an unusual one, so finding it again afterwards
  // means that the caller's setting was kept and not replaced by a default.
  ASSERT_TRUE(conn_.execute_batch("PRAGMA cache_size = -1234"));
  wb_.files = {file("a"), file("b")};
  sync_one();
  EXPECT_EQ(dump(conn_, "PRAGMA cache_size"), std::vector<std::string>{"-1234"});
}

TEST_F(SyncTest, AnUnreadableSettingFailsTheWholeCallBeforeAnything) {
  wb_.files = {file("a")};
  // The settings are read before the first agent. Failing there gives an error for the whole call,
  // not a failure in one agent's report, and no adapter is asked anything.
  ASSERT_TRUE(conn_.execute("DROP TABLE settings"));
  auto r = sync_agent_sources(conn_, table_, {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "database error: no such table: settings");
  EXPECT_TRUE(wb_.calls.empty());
}

TEST(SyncRegistry, RunsOverTheBuiltInAdapters) {
  test::TempDir dir;
  auto conn = store::open_cache(dir.path() / "kestrune.db").value();
  // Called without a table, the sync takes the built-in adapters. The test checks how many reports
  // come back, not what they found.
  auto reports = sync_agent_sources(conn, {}, nullptr);
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(reports->size(), 3u);
}

}  // namespace
}  // namespace kestrune::sync
