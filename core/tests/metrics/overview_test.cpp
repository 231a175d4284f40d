/*
 * Checks how sessions, turns, steps and tool statistics in the cache database are combined into
 * one `Overview`. Each test inserts rows through the fixture, adjusts columns with plain SQL, then
 * computes the overview with or without a time window. The cases cover which sessions count, how
 * copies of a session merge, how sources are graded and how extreme times are held in range. The
 * last test runs the reference implementation instead and counts its SQL statements.
 */
#include "metrics/overview.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "metrics/reference_queries.hpp"
#include "model/time_math.hpp"
#include "store/reader_cache.hpp"

namespace kestrune::metrics {
namespace {

using model::DurationSource;
using store::TurnFilter;

class OverviewTest : public store::test::ReaderCache {
 protected:
  Overview overview(const TurnFilter& f = {}) {
    auto o = compute_overview(conn(), f);
    // A failure is recorded without stopping, because gtest's `ASSERT_` macros cannot be used in a
    // function that returns a value. The empty overview returned then lets the test carry on.
    EXPECT_TRUE(o) << o.error().display();
    return o.value_or(Overview{});
  }
  // The assignments go into the statement as they are, so text values must bring their own SQL
  // quotes.
  void set(std::string_view table, int64_t id, std::string_view assignments) {
    sql(fmt::format("UPDATE {} SET {} WHERE id = {}", table, assignments, id));
  }
  // A turn from `start` to `end`, every bucket and count 1 (see ReaderCache).
  int64_t turn_span(int64_t session, int64_t ordinal, int64_t start, int64_t end,
                    std::string_view duration_source = "reported",
                    std::string_view split = "inferred") {
    int64_t t = turn({.session_rowid = session,
                      .ordinal = ordinal,
                      .started_ms = start,
                      .duration_source = std::string(duration_source),
                      .split = std::string(split)});
    set("turns", t, fmt::format("ended_ms = {}", end));
    return t;
  }
  void tool(int64_t turn_id, std::string_view name, double ms) {
    // There is no column list, so the values depend on the column order of `tool_stats`.
    sql(fmt::format("INSERT INTO tool_stats VALUES ({}, '{}', 1, 0, {})", turn_id, name, ms));
  }
  // Pass `start` as false for a step that must stay out of the latency figures.
  void step(int64_t turn_id, int64_t seq, int64_t duration_ms, bool start = true) {
    sql(fmt::format(
        "INSERT INTO steps (turn_id, seq, at_ms, kind, bucket, duration_ms, step_index, "
        "is_step_start, has_error) VALUES ({}, {}, 0, 'model_output', 'model', {}, 0, {}, 0)",
        turn_id, seq, duration_ms, start ? 1 : 0));
  }
};

TEST_F(OverviewTest, EmptySelectionGivesZerosAndMissingSources) {
  Overview o = overview();
  Overview want;
  // All ten keys are present even when nothing was selected. Active time, calendar span and turn
  // duration fall back to inferred, the rest to missing. Comparing the whole struct also catches
  // any other member that is not at its default.
  want.sources = {
      {"active_time", DurationSource::Inferred}, {"calendar_span", DurationSource::Inferred},
      {"cost", DurationSource::Missing},         {"interaction_time", DurationSource::Missing},
      {"model_time", DurationSource::Missing},   {"session_cost", DurationSource::Missing},
      {"step_latency", DurationSource::Missing}, {"tokens", DurationSource::Missing},
      {"tool_time", DurationSource::Missing},    {"turn_duration", DurationSource::Inferred}};
  EXPECT_EQ(o, want);
}

TEST_F(OverviewTest, SessionsWithoutTurnsCountOnlyWithoutAWindow) {
  source("f1", 10, "workbuddy", R"({"skipped_lines":2})");
  // Has a span and a cost but no turns, while `busy` below has one turn and no cost. Any
  // difference between the windowed and the open result therefore comes from this session.
  int64_t idle = session({.session_id = "idle", .source = "f1"});
  set("sessions", idle, "started_ms = 1000, ended_ms = 5000, cost = 0.5, cost_unit = 'USD'");
  int64_t busy = session({.session_id = "busy", .source = "f1"});
  set("sessions", busy, "started_ms = 100, ended_ms = 200");
  turn_span(busy, 0, 100, 150);

  Overview all = overview();
  EXPECT_EQ(all.sessions, 2);
  EXPECT_EQ(all.calendar_ms, 4000 + 100);
  EXPECT_EQ(all.session_cost_by_unit, (std::map<std::string, double>{{"USD", 0.5}}));
  EXPECT_EQ(all.sessions_with_cost, 1);
  EXPECT_EQ(all.warnings.skipped_lines, 2u);  // one source file, counted once
  // Idle time is the calendar span less the 50 ms that the single turn was active.
  EXPECT_EQ(all.idle_ms, 4100 - 50);

  // A lower bound of 0 shuts out no turn here, but setting it at all makes turns decide. `idle`
  // drops out although its own start of 1000 lies inside the window.
  Overview windowed = overview({.since_ms = 0});
  EXPECT_EQ(windowed.sessions, 1);
  EXPECT_EQ(windowed.calendar_ms, 100);
  EXPECT_TRUE(windowed.session_cost_by_unit.empty());
  // The only cost belonged to the dropped session, so its source goes back to missing.
  EXPECT_EQ(windowed.sources.at("session_cost"), DurationSource::Missing);
  EXPECT_EQ(windowed.warnings.skipped_lines, 2u);

  // The turn began at 100, so no session is left, and the warnings of their file go with them.
  Overview outside = overview({.since_ms = 1000});
  EXPECT_EQ(outside.sessions, 0);
  EXPECT_EQ(outside.warnings, model::Warnings{});
}

TEST_F(OverviewTest, OneSessionInTwoFilesIsOneTally) {
  source("old", 10);
  source("new", 20, "workbuddy", R"({"unknown_event_types":{"x":1}})");
  sql("UPDATE sources SET first_event_ms = 50, last_event_ms = 900 WHERE path_hash = 'old'");
  int64_t a = session({.session_id = "S", .source = "old"});
  set("sessions", a,
      "ended_ms = 400, cost = 1, cost_unit = 'USD', context_json = '{\"total_tokens\":10.0}'");
  int64_t b = session({.session_id = "S", .source = "new"});
  set("sessions", b, "started_ms = 300, cost = 2, context_json = '{\"total_tokens\":20.0}'");
  // A session with only a start adds no span.
  int64_t c = session({.session_id = "T", .source = "new"});
  set("sessions", c, "started_ms = 300");

  Overview o = overview();
  EXPECT_EQ(o.sessions, 2);
  // Start: the first file's first event (50); end: the larger of 400 and none.
  EXPECT_EQ(o.calendar_ms, 350);
  // The newer file's cost and context, its missing unit as the empty text.
  EXPECT_EQ(o.session_cost_by_unit, (std::map<std::string, double>{{"", 2.0}}));
  EXPECT_EQ(o.sessions_with_cost, 1);
  EXPECT_EQ(o.session_context_tokens, 20.0);
  // Two sessions point at the newer file, yet its warning is counted once.
  EXPECT_EQ(o.warnings.unknown_event_types, (std::map<std::string, uint64_t>{{"x", 1}}));
  EXPECT_EQ(o.sources.at("session_cost"), DurationSource::Reported);
}

TEST_F(OverviewTest, TurnFiguresSplitsAndSources) {
  source("f1", 10);
  int64_t s = session({.session_id = "S", .source = "f1"});
  set("sessions", s, "started_ms = 0, ended_ms = 10");  // shorter than the turns: idle 0
  // The two turns last 300 and 50 ms, and only the first has a split. Most figures below depend on
  // which of the two they include.
  int64_t t1 = turn_span(s, 0, 100, 400, "reported", "inferred");
  int64_t t2 = turn_span(s, 1, 500, 550, "estimated", "missing");
  set("turns", t1,
      "marker_ms = 390, end_reason = 'done', input_tokens = 1.5, cost = 0.25, "
      "cost_unit = 'USD'");
  set("turns", t2, "cost = 0.5, output_tokens = 2");
  step(t1, 0, 30);
  step(t1, 1, 5);
  step(t1, 2, 99, false);  // not a step start
  step(t2, 0, 1000);       // its turn has no split
  tool(t1, "b", 10);
  tool(t1, "a", 10);
  tool(t2, "z", 20);

  Overview o = overview();
  EXPECT_EQ(o.turns, 2);
  EXPECT_EQ(o.turns_with_end_marker, 1);
  EXPECT_EQ(o.turns_with_reported_duration, 1);
  EXPECT_EQ(o.turns_with_estimated_duration, 1);
  EXPECT_EQ(o.turns_without_split, 1);
  EXPECT_EQ(o.active_ms, 350);
  // Covers the turn with a split only, whereas the active time above it is 300 + 50.
  EXPECT_EQ(o.split_ms, 300);
  EXPECT_EQ(o.calendar_ms, 10);
  // The span of 10 less 350 active would be negative, so it is held at 0.
  EXPECT_EQ(o.idle_ms, 0);
  EXPECT_EQ(o.measures.model_ms, 2);
  EXPECT_EQ(o.measures.tool_call_count, 14);
  // Each token figure comes from the one turn that has it. A kind that no turn reports stays
  // absent instead of becoming 0.
  EXPECT_EQ(o.tokens.input_tokens, 1.5);
  EXPECT_EQ(o.tokens.output_tokens, 2.0);
  EXPECT_EQ(o.tokens.cached_tokens, std::nullopt);
  // A turn cost without a unit is filed under `unknown`, unlike a session cost, which uses the
  // empty text.
  EXPECT_EQ(o.cost_by_unit, (std::map<std::string, double>{{"USD", 0.25}, {"unknown", 0.5}}));
  // Sorted, the durations are 50 and 300. The median index 2 / 2 = 1 picks 300, and p90 may not
  // fall below it.
  EXPECT_EQ(o.turn_duration_ms, (DurationStats{2, 50, 300, 300, 300}));
  // Only the steps of 30 and 5 ms remain: the one of 99 does not start a step, and the one of 1000
  // belongs to the turn without a split.
  EXPECT_EQ(o.step_latency_ms, (DurationStats{2, 5, 30, 30, 30}));
  EXPECT_EQ(o.end_reasons, (std::map<std::string, int64_t>{{"done", 1}}));
  std::vector<std::string> tools;
  for (const auto& t : o.by_tool) tools.push_back(t.tool);
  // Ordered by time with the longest first, then by name: `z` has 20 ms, and `a` precedes `b` at
  // 10 ms each although `b` was inserted first.
  EXPECT_EQ(tools, (std::vector<std::string>{"z", "a", "b"}));
  EXPECT_EQ(o.sources.at("turn_duration"), DurationSource::Estimated);
  EXPECT_EQ(o.sources.at("model_time"), DurationSource::Inferred);
  EXPECT_EQ(o.sources.at("tokens"), DurationSource::Reported);
  EXPECT_EQ(o.sources.at("cost"), DurationSource::Reported);
}

TEST_F(OverviewTest, TurnDurationSourceAndSplitKeys) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> turns;  // duration source, split
    DurationSource turn_duration;
    DurationSource split_keys;
  };
  // The duration counts as reported only if that holds for every turn; an estimated turn lowers it
  // to estimated, and an inferred or missing one to inferred. The split keys need just one turn
  // with a split, and are inferred even when that split was reported.
  const Case cases[] = {
      {{{"reported", "missing"}, {"reported", "missing"}},
       DurationSource::Reported,
       DurationSource::Missing},
      {{{"reported", "inferred"}, {"estimated", "missing"}},
       DurationSource::Estimated,
       DurationSource::Inferred},
      {{{"reported", "inferred"}, {"inferred", "inferred"}},
       DurationSource::Inferred,
       DurationSource::Inferred},
      {{{"missing", "reported"}}, DurationSource::Inferred, DurationSource::Inferred},
  };
  source("f1", 10);
  int round = 0;
  for (const auto& c : cases) {
    int64_t s = session({.session_id = fmt::format("S{}", round), .source = "f1"});
    int64_t ordinal = 0;
    for (const auto& [duration, split] : c.turns)
      turn_span(s, ordinal++, round * 1000, round * 1000 + 10, duration, split);
    // The rounds share one database and lie 1000 ms apart, so a window of 1 ms selects only the
    // turns of this round. They end 10 ms after their start, outside the window, which shows that
    // the start decides.
    Overview o = overview({.since_ms = round * 1000, .until_ms = round * 1000 + 1});
    EXPECT_EQ(o.sources.at("turn_duration"), c.turn_duration) << round;
    for (const char* key : {"model_time", "tool_time", "interaction_time", "step_latency"})
      EXPECT_EQ(o.sources.at(key), c.split_keys) << round << key;
    ++round;
  }
}

TEST_F(OverviewTest, ExtremeTimesSaturate) {
  source("f1", 10);
  int64_t s = session({.session_id = "S", .source = "f1"});
  set("sessions", s, fmt::format("started_ms = {}, ended_ms = {}", model::kMinMs, model::kMaxMs));
  // This session alone already spans `kMaxMs`, so adding the other one has to stop at the limit
  // instead of overflowing.
  int64_t s2 = session({.session_id = "T", .source = "f1"});
  set("sessions", s2, fmt::format("started_ms = 0, ended_ms = {}", model::kMaxMs));
  turn_span(s, 0, model::kMinMs, model::kMaxMs);
  turn_span(s2, 0, 0, model::kMaxMs);
  Overview o = overview();
  EXPECT_EQ(o.calendar_ms, model::kMaxMs);
  EXPECT_EQ(o.active_ms, model::kMaxMs);
  EXPECT_EQ(o.split_ms, model::kMaxMs);
  // Both operands are at the limit, so their difference is 0.
  EXPECT_EQ(o.idle_ms, 0);
  EXPECT_EQ(o.turn_duration_ms.max, model::kMaxMs);
}

// The straightforward statements, which the read model is held against, run
// per 300 sessions and per 300 turns, never per session or turn.
TEST_F(OverviewTest, StatementsGoByChunksOf300) {
  source("f1", 10);
  // Builds 301 sessions, one more than a chunk, with two turns each and one step per turn. Exactly
  // one of the 602 turns has no split, which leaves 601 steps for the latency figures. Doing it in
  // one transaction avoids a commit for each row.
  sql(R"(BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301)
INSERT INTO sessions (agent, source_path_hash, session_id, kind)
SELECT 'workbuddy', 'f1', 'S' || i, 'main' FROM n;
WITH RECURSIVE o(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM o WHERE k < 1)
INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms,
  interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, tool_fail_count,
  model_error_count, duration_source, split)
SELECT s.id, o.k, s.id * 10 + o.k, s.id * 10 + o.k + 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 'reported',
  CASE WHEN s.id = 1 AND o.k = 1 THEN 'missing' ELSE 'inferred' END FROM sessions s, o;
INSERT INTO steps (turn_id, seq, at_ms, kind, bucket, duration_ms, step_index, is_step_start,
  has_error) SELECT id, 0, 0, 'model_output', 'model', id, 0, 1, 0 FROM turns;
COMMIT;)");
  std::vector<std::string> statements;
  conn().set_statement_trace([&](std::string_view s) { statements.emplace_back(s); });
  Overview o = test::reference_overview(conn(), {}).value();
  // The callback holds a reference to the local `statements`, while the connection belongs to the
  // fixture and outlives it, so the trace is removed before the test ends.
  conn().set_statement_trace({});
  // Matches on the opening words of each statement, so rewording the reference queries means
  // changing the prefixes below too.
  auto count = [&](std::string_view prefix) {
    return std::count_if(statements.begin(), statements.end(),
                         [&](const std::string& s) { return s.starts_with(prefix); });
  };
  EXPECT_EQ(o.sessions, 301);
  EXPECT_EQ(o.turns, 602);
  EXPECT_EQ(o.step_latency_ms.count, 601);
  EXPECT_EQ(count("SELECT s.id, s.agent, s.session_id"), 2);  // 300 + 1 session rows
  EXPECT_EQ(count("SELECT duration_ms FROM steps"), 3);       // 300 + 300 + 1 turns
  EXPECT_EQ(count("SELECT t.id, t.session_rowid"), 2);        // turns of 300 + 1 sessions
  EXPECT_EQ(count("SELECT turn_id, tool"), 3);                // statistics of 300 turns
  EXPECT_EQ(count("SELECT turn_id, model"), 3);
  // The five groups make up 13 statements and one more runs besides them. The exact total also
  // catches a query that none of the prefixes match.
  EXPECT_EQ(statements.size(), 1u + 2 + 3 + 2 + 3 + 3) << fmt::format("{}", statements.front());
}

}  // namespace
}  // namespace kestrune::metrics
