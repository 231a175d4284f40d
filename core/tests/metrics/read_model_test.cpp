// The read model against the straightforward statements, over generated
// caches: every filter shape, several seeds, and writes between the calls.

#include "store/read_model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrics/overview.hpp"
#include "metrics/reference_queries.hpp"
#include "metrics/tasks.hpp"
#include "store/schema.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::metrics {
namespace {

using store::TurnFilter;

// splitmix64: the same cache for the same seed on every build.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Unsigned arithmetic wraps at 64 bits, so any seed, also 0, is valid and the sum never
  // overflows in the undefined sense.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so below(5) is one of 0, 1, 2, 3, 4. n must be positive: zero would divide
  // by zero.
  int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  // chance(70) holds for the draws 0 to 69. It takes one number from the sequence whatever the
  // outcome.
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    // The list must not be empty, because below(0) is not allowed. generate() tests main_ids
    // before it picks from it.
    return from[static_cast<size_t>(below(static_cast<int64_t>(from.size())))];
  }

 private:
  uint64_t state_;
};

// The value is pasted into the statement as it is, so text has to bring its own SQL quotes, as in
// "'a title'", while numbers go in bare.
std::string maybe(Rng& rng, int percent, const std::string& value) {
  return rng.chance(percent) ? value : "NULL";
}

class ReadModelTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so conn() is not called on an empty
  // optional.
  void SetUp() override {
    auto conn = store::open_cache(path());
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }
  std::filesystem::path path() const { return dir_.path() / "kestrune.db"; }
  db::Connection& conn() { return *conn_; }
  // ASSERT_TRUE leaves only this helper. The test is marked as failed but goes on with its next
  // line.
  void sql(const std::string& text) {
    auto r = conn_->execute_batch(text);
    ASSERT_TRUE(r) << r.error().display() << "\n" << text;
  }

  // Sessions of three agents in a handful of source files, main ones with
  // sub-agents, turns with ties on their start, every optional column both
  // present and absent, statistics, step latencies and a few labels.
  void generate(uint64_t seed) {
    // Appends one long batch of inserts and runs it at the end. File names f0, f1 and session ids
    // S0, S1 come back for each seed, so a test that generates more than once clears the old rows
    // first.
    Rng rng(seed);
    const std::vector<std::string> agents{"workbuddy", "qwenwork", "doubaowork"};
    // Short and long names on purpose: the long tool and model names exceed what common
    // std::string implementations hold inline, so their text lives on the heap.
    const std::vector<std::string> tools{"Read", "Write", "Bash", "a-tool-with-a-long-name"};
    const std::vector<std::string> models{"m1", "model-with-a-name-past-the-short-buffer"};
    const std::vector<std::string> units{"'USD'", "'credit'", "NULL"};
    const std::vector<std::string> sources{"inferred", "reported", "estimated", "missing"};
    std::string batch = "BEGIN;";
    // Three to eight files. File f belongs to agent f % 3, so the minimum of three gives each
    // agent at least one file.
    const int64_t files = 3 + rng.below(6);
    for (int64_t f = 0; f < files; ++f) {
      batch += fmt::format(
          "INSERT INTO sources (agent, path_hash, session_id, kind, byte_size, mtime_ms, "
          "event_count, first_event_ms, last_event_ms, warnings_json, parsed_at_ms) VALUES "
          "('{}', 'f{}', 'x', 'main', 1, {}, 0, {}, {}, '{}', 0);",
          agents[static_cast<size_t>(f % 3)], f, 1000 + rng.below(5) * 100,
          maybe(rng, 70, std::to_string(rng.below(1000))),
          maybe(rng, 70, std::to_string(5000 + rng.below(1000))),
          rng.chance(50) ? R"({"skipped_lines":1})" : "{}");
    }
    // Ten to 39 sessions but only 25 numbers for their ids: s = 25 is called S0 again, so one
    // session id can stand in several rows and must not be taken for a row key.
    const int64_t sessions = 10 + rng.below(30);
    std::vector<std::string> main_ids;
    for (int64_t s = 0; s < sessions; ++s) {
      const int64_t file = rng.below(files);
      // The agent follows from the file by the same f % 3 as above, so a session's agent and path
      // hash match an existing sources row.
      const std::string agent = agents[static_cast<size_t>(file % 3)];
      // The first session is always a main one, since there is no parent to choose yet.
      const bool sub = !main_ids.empty() && rng.chance(30);
      // A sub-agent row can share its parent's id, as some stores write them.
      std::string id = sub && rng.chance(20) ? rng.pick(main_ids) : fmt::format("S{}", s % 25);
      // Drawn from the main sessions of all files and apart from the id above, so the parent can
      // belong to another agent.
      std::string parent = sub ? fmt::format("'{}'", rng.pick(main_ids)) : "NULL";
      if (!sub) main_ids.push_back(id);
      batch += fmt::format(
          "INSERT INTO sessions (agent, source_path_hash, session_id, kind, parent_session_id, "
          "started_ms, ended_ms, cost, cost_unit, context_json, title, group_name) VALUES "
          "('{}', 'f{}', '{}', '{}', {}, {}, {}, {}, {}, {}, {}, {});",
          agent, file, id, sub ? "subagent" : "main", parent,
          maybe(rng, 70, std::to_string(rng.below(3000))),
          maybe(rng, 70, std::to_string(3000 + rng.below(3000))),
          maybe(rng, 50, fmt::format("{}.25", rng.below(9))), rng.pick(units),
          maybe(rng, 40, R"('{"total_tokens":5.5}')"), maybe(rng, 60, "'a title'"),
          maybe(rng, 30, "'a group'"));
      // Zero to seven turns. A session without turns still counts as a selected row but gives no
      // entry in the task list.
      const int64_t turns = rng.below(8);
      for (int64_t t = 0; t < turns; ++t) {
        // Only 40 possible starts, 0 to 3900 in steps of 100, so equal starts are common and the
        // order among ties is put to the test.
        const int64_t start = 100 * rng.below(40);
        // About one turn in ten ends where it starts and has neither steps nor tool calls. Its
        // other times and its tokens can still be set.
        const bool empty = rng.chance(10);
        // The parent row is found as MAX(id), the one inserted last. A session's turns, and a
        // turn's statistics and steps, must therefore be written before the next session or turn.
        batch += fmt::format(
            "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, marker_ms, "
            "end_reason, model_ms, tool_ms, interaction_ms, other_ms, step_count, "
            "steps_with_usage, tool_call_count, tool_fail_count, model_error_count, "
            "input_tokens, output_tokens, cached_tokens, reasoning_tokens, cost, cost_unit, "
            "context_json, duration_source, split) VALUES ((SELECT MAX(id) FROM sessions), {}, "
            "{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "
            "'{}', '{}');",
            t, start, empty ? start : start + rng.below(900), maybe(rng, 50, "7"),
            maybe(rng, 60, rng.chance(50) ? "'end_turn'" : "'max_tokens'"), rng.below(400),
            rng.below(300), rng.below(200), rng.below(100), empty ? 0 : rng.below(9), rng.below(5),
            empty ? 0 : rng.below(4), rng.below(2), rng.below(2),
            maybe(rng, 70, fmt::format("{}.5", rng.below(999))),
            maybe(rng, 70, std::to_string(rng.below(999))),
            maybe(rng, 50, std::to_string(rng.below(99))), maybe(rng, 30, "0.1"),
            maybe(rng, 60, fmt::format("0.{}", rng.below(999))), rng.pick(units),
            maybe(rng, 40, fmt::format(R"('{{"total_tokens":{}.0}}')", rng.below(9000))),
            rng.pick(sources), rng.pick(sources));
        for (const std::string& tool : tools)
          if (rng.chance(40))
            batch += fmt::format(
                "INSERT INTO tool_stats VALUES ((SELECT MAX(id) FROM turns), '{}', {}, {}, "
                "{}.{});",
                tool, rng.below(5), rng.below(2), rng.below(500), rng.below(10));
        for (const std::string& model : models)
          if (rng.chance(50))
            batch += fmt::format(
                "INSERT INTO model_stats VALUES ((SELECT MAX(id) FROM turns), '{}', {}, {}.3, "
                "{}, {}, 0.{});",
                model, rng.below(5), rng.below(500), rng.below(99), rng.below(99), rng.below(99));
        const int64_t steps = rng.below(5);
        // About 70 percent of the steps are marked as a step start. Only those count as latencies
        // in reference_latencies.
        for (int64_t k = 0; k < steps; ++k)
          batch += fmt::format(
              "INSERT INTO steps (turn_id, seq, at_ms, kind, bucket, duration_ms, step_index, "
              "is_step_start, has_error) VALUES ((SELECT MAX(id) FROM turns), {}, 0, "
              "'model_output', 'model', {}, 0, {}, 0);",
              k, rng.below(700), rng.chance(70) ? 1 : 0);
        // Because session ids repeat, the same agent, id, ordinal and start can come up twice. OR
        // REPLACE then lets the later label win instead of failing the whole batch.
        if (rng.chance(15))
          batch += fmt::format(
              "INSERT OR REPLACE INTO benchmarks VALUES ('{}', '{}', {}, {}, 'L{}', 0);", agent, id,
              t, start, rng.below(3));
      }
    }
    sql(batch + "COMMIT;");
  }

  std::vector<TurnFilter> filters() const {
    using model::Agent;
    using model::SessionKind;
    // The time bounds are multiples of 100 below 4000, like the generated starts, so a turn can
    // start exactly on a bound. That shows whether both sides treat the edge of the window alike.
    return {
        {},
        {.recent = 0},
        {.recent = 1},
        {.recent = 3, .kinds = {SessionKind::Main, SessionKind::Subagent}},
        {.recent = 2, .kinds = {SessionKind::Subagent}},
        {.agents = {Agent::QwenWork}},
        {.agents = {Agent::DoubaoWork, Agent::WorkBuddy}, .kinds = {SessionKind::Subagent}},
        {.kinds = {SessionKind::Main, SessionKind::Subagent}},
        {.since_ms = 1500},
        {.until_ms = 1500},
        {.since_ms = 800, .until_ms = 2900},
        {.since_ms = 1000, .until_ms = 1000},  // an empty window
        {.recent = 4, .kinds = {SessionKind::Main, SessionKind::Subagent}, .since_ms = 500},
    };
  }

  // Every filter: the model's overview and task list equal the statements'.
  void expect_same(const std::string& when) {
    for (const TurnFilter& f : filters()) {
      SCOPED_TRACE(fmt::format("{}: recent {} agents {} kinds {} since {} until {}", when,
                               f.recent.value_or(-1), f.agents.size(), f.kinds.size(),
                               f.since_ms.value_or(-1), f.until_ms.value_or(-1)));
      // Both sides must succeed here, as the generated rows are readable. Tests with damaged rows
      // use expect_same_or_failing instead, which accepts equal errors.
      auto want = test::reference_overview(conn(), f);
      ASSERT_TRUE(want) << want.error().display();
      auto got = compute_overview(conn(), f);
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *want);
      // With at most 39 sessions, 200 cuts nothing, 3 usually cuts the list, and 0 must give an
      // empty one.
      for (int64_t limit : {200, 3, 0}) {
        auto want_tasks = test::reference_tasks(conn(), f, limit);
        ASSERT_TRUE(want_tasks) << want_tasks.error().display();
        auto got_tasks = list_tasks(conn(), f, limit);
        ASSERT_TRUE(got_tasks) << got_tasks.error().display();
        // Compared without tolerance. Costs and tokens are sums of doubles, and their last bits
        // can depend on the order in which the turns are added.
        EXPECT_EQ(*got_tasks, *want_tasks) << "limit " << limit;
      }
    }
  }

  // The same answer, or the same error; how many filters failed.
  int expect_same_or_failing();

  // Declared before conn_ so that it is destroyed after it: the connection closes before the
  // directory holding its file goes away.
  kestrune::test::TempDir dir_;
  std::optional<db::Connection> conn_;
};

TEST_F(ReadModelTest, EqualsTheStatementsOverGeneratedCaches) {
  for (uint64_t seed : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(seed);
    // Benchmarks name a turn by agent, session id, ordinal and start, not by row id, so they are
    // deleted separately. Left behind, they could label a turn of the next seed's cache.
    sql("DELETE FROM sources; DELETE FROM benchmarks;");
    generate(seed);
    expect_same("generated");

    // Labels and titles change between the calls, through this connection.
    sql("INSERT OR REPLACE INTO benchmarks SELECT s.agent, s.session_id, t.ordinal, "
        "t.started_ms, 'new', 1 FROM turns t JOIN sessions s ON s.id = t.session_rowid "
        "WHERE t.id % 3 = 0");
    // No turn row is written here, so a model that watched only the turns would still show the old
    // titles.
    sql("UPDATE sessions SET title = NULL WHERE id % 2 = 0");
    expect_same("relabelled");
    // Where 'new' had replaced a generated label, the turn now has none; the earlier label does
    // not come back.
    sql("DELETE FROM benchmarks WHERE label = 'new'");
    sql("UPDATE sessions SET title = 'again', group_name = NULL");
    expect_same("retitled");
    // Ids far apart, as rescans leave them: the model finds a turn by id
    // another way then.
    sql("DELETE FROM turns WHERE id % 7 != 0");
    // Only ids such as 7, 14 and 21 are left, and some sessions may have lost their last turn.
    expect_same("thinned");
  }
}

// The turns page picks its turns in the model: the same rows in the same order
// as the statements, for every filter and limit, also where a row cannot be
// read (the same error then).
TEST_F(ReadModelTest, TheTurnPageEqualsTheStatements) {
  // Returns how many combinations of filter and limit failed alike on both sides, or -1 as soon as
  // one side fails and the other does not. -1 satisfies neither the check for 0 nor the one for
  // more than 0. EXPECT is used because ASSERT cannot return from a function with a result.
  auto same = [&](const std::string& when) -> int {
    int failed = 0;
    for (const TurnFilter& f : filters()) {
      for (int64_t limit : {200, 7, 1, 0}) {
        SCOPED_TRACE(fmt::format("{}: recent {} agents {} kinds {} since {} until {} limit {}",
                                 when, f.recent.value_or(-1), f.agents.size(), f.kinds.size(),
                                 f.since_ms.value_or(-1), f.until_ms.value_or(-1), limit));
        auto want = test::reference_turn_page(conn(), f, limit);
        auto got = list_turn_page(conn(), f, limit);
        EXPECT_EQ(got.has_value(), want.has_value());
        if (got.has_value() != want.has_value()) return -1;
        if (!want) {
          ++failed;
          // The texts must match too, so the model has to report the same problem as the
          // statements and not just fail somewhere.
          EXPECT_EQ(got.error().display(), want.error().display());
        } else {
          EXPECT_EQ(*got, *want);
        }
      }
    }
    return failed;
  };
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    sql("DELETE FROM sources; DELETE FROM benchmarks;");
    generate(seed);
    EXPECT_EQ(same("generated"), 0);
    sql("INSERT OR REPLACE INTO benchmarks SELECT s.agent, s.session_id, t.ordinal, "
        "t.started_ms, 'new', 1 FROM turns t JOIN sessions s ON s.id = t.session_rowid "
        "WHERE t.id % 3 = 0");
    sql("UPDATE sessions SET title = NULL WHERE id % 2 = 0");
    EXPECT_EQ(same("relabelled"), 0);
  }
  // OFFSET 2 makes this the third turn from the top. A limit of 1 can fill its page before
  // reaching it, while longer pages may run into it. The faults leave started_ms alone, so the
  // subquery names the same turn in each statement.
  const std::string newest =
      "(SELECT t.id FROM turns t ORDER BY t.started_ms DESC, t.id DESC LIMIT 1 OFFSET 2)";
  for (const std::string& fault :
       {"UPDATE turns SET split = 'alien' WHERE id = " + newest,
        "UPDATE turns SET context_json = 'not json' WHERE id = " + newest,
        "UPDATE tool_stats SET ms = 'x' WHERE turn_id = " + newest}) {
    SCOPED_TRACE(fault);
    sql("DELETE FROM sources; DELETE FROM benchmarks;");
    generate(9);
    // The turn may have no tool row by chance, and the tool_stats fault would then update nothing.
    // IGNORE keeps an existing 'Read' row.
    sql("INSERT OR IGNORE INTO tool_stats SELECT " + newest + ", 'Read', 1, 0, 1.0");
    sql(fault);
    EXPECT_GT(same("faulty"), 0);
  }
}

// A transaction committed by another connection (another program on the same
// cache) is seen on the next call.
TEST_F(ReadModelTest, AWriteByAnotherConnectionIsSeen) {
  generate(7);
  // Also makes conn() build its model, so that the next comparison would show a stale one.
  expect_same("generated");
  auto other = store::open_cache(path());
  ASSERT_TRUE(other) << other.error().display();
  ASSERT_TRUE(
      other->execute_batch("UPDATE turns SET model_ms = model_ms + 1000; "
                           "UPDATE sessions SET title = 'from elsewhere';"));
  expect_same("written elsewhere");
  ASSERT_TRUE(other->execute_batch("DELETE FROM sources"));
  expect_same("cleared elsewhere");
  // Checked against a plain 0 as well, since two sides that both missed the delete would still
  // agree with each other.
  auto empty = compute_overview(conn(), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->turns, 0);
}

// Nothing written: the model is kept, and a call reads no turn row.
TEST_F(ReadModelTest, IsKeptWhileNothingChanges) {
  generate(8);
  auto first = store::ReadModel::current(conn());
  ASSERT_TRUE(first);
  auto again = store::ReadModel::current(conn());
  ASSERT_TRUE(again);
  // The same object, not merely an equal one: a rebuild with identical content would fail here.
  EXPECT_EQ(first->get(), again->get());
  std::vector<std::string> statements;
  // The text is copied into a string because the view need not outlast the callback. The callback
  // refers to the local vector, so it is removed again before the list is examined.
  conn().set_statement_trace([&](std::string_view s) { statements.emplace_back(s); });
  ASSERT_TRUE(compute_overview(conn(), {}));
  conn().set_statement_trace({});
  // Turn reads are recognised by how their statement begins. If that query is reworded, this
  // prefix has to follow.
  for (const std::string& s : statements) EXPECT_FALSE(s.starts_with("SELECT t.id")) << s;

  sql("UPDATE turns SET tool_ms = 1 WHERE id = (SELECT MIN(id) FROM turns)");
  auto changed = store::ReadModel::current(conn());
  ASSERT_TRUE(changed);
  // first still holds the old model, so its address cannot have been given to the new one.
  EXPECT_NE(first->get(), changed->get());
}

// A row this build cannot read fails the calls that select it, and only those.
TEST_F(ReadModelTest, AnUnreadableRowFailsOnlyTheSelectionsThatReachIt) {
  // A main session's turn of one agent: filters for the other two agents, or for sub-agents alone,
  // do not reach it and must still give equal answers.
  const std::string qwen_turn =
      "(SELECT MIN(t.id) FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE s.agent = "
      "'qwenwork' AND s.kind = 'main')";
  // Chosen apart from the turn above. It may be a session without turns, and so a different one.
  const std::string qwen_session =
      "(SELECT MIN(id) FROM sessions WHERE agent = 'qwenwork' AND kind = 'main')";
  struct Fault {
    std::string sql;
    bool fails;  // some selection reaches it; a kind nobody asks for is never selected
  };
  // The faults cover unknown enum text, broken JSON, text in a number column, and X'FF', a
  // one-byte blob that is not valid UTF-8, where text is expected.
  const std::vector<Fault> faults{
      {"UPDATE turns SET split = 'alien' WHERE id = " + qwen_turn, true},
      {"UPDATE turns SET context_json = 'not json' WHERE id = " + qwen_turn, true},
      {"UPDATE turns SET model_ms = 'x' WHERE id = " + qwen_turn, true},
      {"UPDATE tool_stats SET ms = 'x' WHERE turn_id = " + qwen_turn, true},
      {"UPDATE sessions SET title = X'FF' WHERE id = " + qwen_session, true},
      {"UPDATE sessions SET kind = 'alien' WHERE id = " + qwen_session, false},
      {"INSERT OR REPLACE INTO benchmarks SELECT s.agent, s.session_id, t.ordinal, "
       "t.started_ms, X'FF', 0 FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE t.id "
       "= " +
           qwen_turn,
       true},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.sql);
    sql("DELETE FROM sources; DELETE FROM benchmarks;");
    generate(9);
    // Inserted for each fault, so the caches compared differ in the fault alone.
    sql("INSERT OR IGNORE INTO tool_stats SELECT " + qwen_turn + ", 'Read', 1, 0, 1.0");
    sql(fault.sql);
    // A result of -1 reads as "does not fail" in this comparison, but the helper has already
    // recorded its own failure by then.
    EXPECT_EQ(expect_same_or_failing() > 0, fault.fails);
  }
}

// Counts the filters whose overview failed on both sides, and stops with -1 at the first
// disagreement. Errors of the task list are compared but not counted.
int ReadModelTest::expect_same_or_failing() {
  int failed = 0;
  for (const TurnFilter& f : filters()) {
    auto want = test::reference_overview(conn(), f);
    auto got = compute_overview(conn(), f);
    EXPECT_EQ(got.has_value(), want.has_value());
    if (got.has_value() != want.has_value()) return -1;
    if (!want) {
      failed += 1;
      EXPECT_EQ(got.error().display(), want.error().display());
    } else {
      EXPECT_EQ(*got, *want);
    }
    auto want_tasks = test::reference_tasks(conn(), f, 200);
    auto got_tasks = list_tasks(conn(), f, 200);
    EXPECT_EQ(got_tasks.has_value(), want_tasks.has_value());
    if (got_tasks.has_value() != want_tasks.has_value()) return -1;
    if (!want_tasks) {
      EXPECT_EQ(got_tasks.error().display(), want_tasks.error().display());
    } else {
      EXPECT_EQ(*got_tasks, *want_tasks);
    }
  }
  return failed;
}

}  // namespace
}  // namespace kestrune::metrics
