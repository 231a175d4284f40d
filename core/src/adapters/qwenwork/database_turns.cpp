/*
 * Works out when an assistant message's turn ran, gathers its tool counts and reconciles it with
 * the turns a transcript already gives. turn_timing chooses a start and duration, and
 * comparison_count reduces the gathered tools to the one number that transcript_covers holds
 * transcript turns against. database_turn then builds the record, and merge_session_turns puts
 * both kinds in one numbered sequence. Nothing is kept between calls: results are returned or
 * written through the caller's reference.
 */
#include "adapters/qwenwork/database_turns.hpp"

#include <algorithm>

#include "model/time_math.hpp"

namespace kestrune::adapters::qwenwork {
namespace {

constexpr int64_t kMinTolerance = 10000;
// A context snapshot this far from the message's end was written at another
// time, so it can place the reported duration.
constexpr int64_t kContextApartMs = 10001;

// |a - b| without overflow: the inputs are any i64.
__int128 distance(int64_t a, int64_t b) {
  // Widening comes before the subtraction, since INT64_MAX - (-1) already overflows 64 bits.
  __int128 d = static_cast<__int128>(a) - b;
  return d < 0 ? -d : d;
}

bool near(int64_t a, int64_t b, int64_t window) {
  // The window is inclusive: with 2000, starts exactly 2000 ms apart are still near.
  return distance(a, b) <= window;
}

}  // namespace

int64_t seconds_to_ms(double seconds) {
  return model::truncate_to_i64(seconds * 1000.0);
}

TurnTiming turn_timing(std::optional<double> previous_user_created_s,
                       std::optional<double> created_s, std::optional<double> updated_s,
                       std::optional<int64_t> context_updated_ms,
                       std::optional<int64_t> duration_ms) {
  std::optional<int64_t> created, updated;
  if (created_s) created = seconds_to_ms(*created_s);
  if (updated_s) updated = seconds_to_ms(*updated_s);
  // Each bound falls back to the other timestamp, and to 0 when both are absent.
  const int64_t end = updated.value_or(created.value_or(0));
  const int64_t first = created.value_or(updated.value_or(0));

  TurnTiming t;
  t.estimated_start_ms = first;
  if (previous_user_created_s) {
    int64_t prev = seconds_to_ms(*previous_user_created_s);
    // A prompt stamped after the end is ignored, or the turn would start after it finished.
    if (prev <= end) t.estimated_start_ms = prev;
  }
  t.has_reported = duration_ms && *duration_ms >= 0;
  t.reported_ms = duration_ms.value_or(0);

  auto inferred = [&] {
    t.duration_source = model::DurationSource::Inferred;
    t.start_ms = t.estimated_start_ms;
    // An update time earlier than the creation time gives 0 here, not a negative duration.
    t.duration_ms = std::max<int64_t>(0, model::sat_sub(end, t.estimated_start_ms));
  };
  if (!t.has_reported) {
    inferred();
    return t;
  }
  const int64_t reported = t.reported_ms;
  // Five percent of the reported time, but at least 10 s: 600000 ms allows 30000, while anything
  // up to 200000 ms gets the minimum.
  const int64_t tolerance = std::max(kMinTolerance, reported / 20);
  // With end 1000000 and 60000 reported this is 940000; a creation time of 945000 is within 10000,
  // so the report is accepted.
  const int64_t reported_start = model::sat_sub(end, reported);
  if (near(reported_start, first, tolerance) ||
      near(reported_start, t.estimated_start_ms, tolerance)) {
    t.duration_source = model::DurationSource::Reported;
    t.start_ms = reported_start;
    t.duration_ms = reported;
  } else if (context_updated_ms && *context_updated_ms > 0 &&
             distance(*context_updated_ms, end) >= kContextApartMs) {
    t.duration_source = model::DurationSource::Estimated;
    // The snapshot time takes the place of the end: a snapshot at 500000 with 60000 reported
    // starts the turn at 440000.
    t.start_ms = std::max<int64_t>(0, model::sat_sub(*context_updated_ms, reported));
    t.duration_ms = reported;
  } else {
    inferred();
  }
  return t;
}

void add_tool_count(ToolCounts& counts, const std::string& tool, int64_t count, bool failed) {
  auto it = std::find_if(counts.begin(), counts.end(),
                         [&](const model::ToolStat& s) { return s.tool == tool; });
  if (it == counts.end()) {
    counts.push_back(model::ToolStat{tool, 0, 0, 0});
    // push_back may move the elements, so the old iterator cannot be reused.
    it = counts.end() - 1;
  }
  it->calls = model::sat_add(it->calls, count);
  // A failed call counts in both totals: a count of 3 adds 3 calls and 3 failures.
  if (failed) it->failures = model::sat_add(it->failures, count);
}

// Thinking 4 and Read 2 give 2; Thinking 4 alone gives 4; no tools give 0.
int64_t comparison_count(const ToolCounts& counts) {
  int64_t all = 0, without_thinking = 0;
  for (const auto& s : counts) {
    all = model::sat_add(all, s.calls);
    if (s.tool != "Thinking") without_thinking = model::sat_add(without_thinking, s.calls);
  }
  return without_thinking != 0 ? without_thinking : all;
}

bool transcript_covers(std::vector<model::Turn>& transcript_turns, int64_t reference_start_ms,
                       int64_t estimated_start_ms, int64_t comparison) {
  for (const auto& t : transcript_turns) {
    if (near(t.started_ms, reference_start_ms, kSameTurnWindowMs) &&
        t.measures.tool_call_count >= comparison)
      return true;
  }
  // Reached only when nothing covers the turn, so a true result leaves the vector untouched. Tool
  // counts play no part in what is removed.
  std::erase_if(transcript_turns, [&](const model::Turn& t) {
    return near(t.started_ms, estimated_start_ms, kSameTurnWindowMs);
  });
  return false;
}

model::Turn database_turn(const DatabaseTurnInput& in) {
  model::Turn turn;
  turn.started_ms = in.timing.start_ms;
  turn.ended_ms = model::sat_add(turn.started_ms, std::max<int64_t>(0, in.timing.duration_ms));
  turn.end_reason = in.result_subtype ? in.result_subtype : in.status;
  turn.measures.step_count = in.step_count;
  for (const auto& s : in.tools) {
    turn.measures.tool_call_count = model::sat_add(turn.measures.tool_call_count, s.calls);
    turn.measures.tool_fail_count = model::sat_add(turn.measures.tool_fail_count, s.failures);
    // Assignment replaces an earlier entry of the same name, so names must be unique in the list,
    // as add_tool_count keeps them.
    turn.tool_stats[s.tool] = s;
  }
  if (in.duration_ms && *in.duration_ms >= 0) turn.reported_ms = in.duration_ms;
  turn.duration_source = in.timing.duration_source;
  turn.split = model::DurationSource::Missing;
  if (in.model) {
    model::ModelStat stat;
    stat.model = *in.model;
    stat.steps = in.step_count;
    turn.model_stats[*in.model] = stat;
  }
  return turn;
}

std::vector<model::Turn> merge_session_turns(std::vector<model::Turn> transcript_turns,
                                             std::vector<model::Turn> database_turns) {
  std::vector<model::Turn> turns = std::move(transcript_turns);
  turns.reserve(turns.size() + database_turns.size());
  for (auto& t : database_turns) turns.push_back(std::move(t));
  // Stability matters on equal starts: the transcript turn, placed first above, stays ahead of the
  // database turn.
  std::stable_sort(turns.begin(), turns.end(), [](const model::Turn& a, const model::Turn& b) {
    return a.started_ms < b.started_ms;
  });
  // Numbering must follow the sort; it overwrites any ordinal the turns came with.
  for (size_t i = 0; i < turns.size(); ++i) turns[i].ordinal = static_cast<int64_t>(i);
  return turns;
}

}  // namespace kestrune::adapters::qwenwork
