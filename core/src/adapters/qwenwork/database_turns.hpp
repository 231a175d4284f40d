#pragma once
// The pure half of the database parse: how long an assistant message's turn
// took, what it counted, and how it meets the turns that a transcript of the
// same session already gives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records.hpp"

namespace kestrune::adapters::qwenwork {

struct TurnTiming {
  bool has_reported = false;
  int64_t reported_ms = 0;
  int64_t estimated_start_ms = 0;
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
  model::DurationSource duration_source = model::DurationSource::Inferred;
  bool operator==(const TurnTiming&) const = default;
};

// Seconds as the database stores them, to milliseconds (saturating; NaN is 0).
int64_t seconds_to_ms(double seconds);

// The product reports a duration per assistant message; it is trusted when it
// ends at the message's update time and starts near the message's creation or
// the user's prompt, else placed by the context snapshot's time, else the
// timestamps alone give the turn.
TurnTiming turn_timing(std::optional<double> previous_user_created_s,
                       std::optional<double> created_s, std::optional<double> updated_s,
                       std::optional<int64_t> context_updated_ms,
                       std::optional<int64_t> duration_ms);

// One tool's calls and failures within a turn, in first-seen order.
using ToolCounts = std::vector<model::ToolStat>;
void add_tool_count(ToolCounts& counts, const std::string& tool, int64_t count, bool failed);

// The calls that a transcript turn must at least have to cover this turn:
// "Thinking" calls count only when there are no others.
int64_t comparison_count(const ToolCounts& counts);

// Transcript turns starting this close to a database turn stand for the same task.
inline constexpr int64_t kSameTurnWindowMs = 2000;

// True when a transcript turn near `reference_start_ms` has at least
// `comparison` tool calls: the transcript covers the database turn. Otherwise
// removes the transcript turns near `estimated_start_ms`, which the database
// turn replaces, and returns false.
bool transcript_covers(std::vector<model::Turn>& transcript_turns, int64_t reference_start_ms,
                       int64_t estimated_start_ms, int64_t comparison);

struct DatabaseTurnInput {
  TurnTiming timing;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> status;
  std::optional<std::string> result_subtype;
  std::optional<std::string> model;  // the message's model, else the sub-chat's
  int64_t step_count = 0;
  ToolCounts tools;
};
model::Turn database_turn(const DatabaseTurnInput& in);

// The session's turns: transcript turns, then database turns, stably sorted
// by start and numbered from 0.
std::vector<model::Turn> merge_session_turns(std::vector<model::Turn> transcript_turns,
                                             std::vector<model::Turn> database_turns);

}  // namespace kestrune::adapters::qwenwork
