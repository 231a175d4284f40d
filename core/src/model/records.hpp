#pragma once
// The normalised records that every adapter produces and the cache stores.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/enums.hpp"

namespace kestrune::model {

// Token usage and cost of one step or one turn; a cost travels with its unit.
struct Usage {
  std::optional<double> input_tokens;
  std::optional<double> output_tokens;
  std::optional<double> cached_tokens;
  std::optional<double> reasoning_tokens;
  std::optional<double> cost;
  std::optional<std::string> cost_unit;
  bool operator==(const Usage&) const = default;
};

// A snapshot of the context window. There is no window-limit member.
struct ContextUsage {
  std::optional<double> total_tokens;
  std::optional<double> system_prompt_tokens;
  std::optional<double> conversation_tokens;
  std::optional<double> tools_tokens;
  std::optional<double> mcp_tokens;
  std::optional<double> skills_tokens;
  bool operator==(const ContextUsage&) const = default;
};

// Oddities met while parsing one source or session.
struct Warnings {
  std::map<std::string, uint64_t> unknown_event_types;
  uint64_t skipped_lines = 0;
  uint64_t events_without_timestamp = 0;
  uint64_t orphan_tool_results = 0;
  uint64_t orphan_model_events = 0;
  uint64_t out_of_order_events = 0;
  uint64_t duplicate_usage_records = 0;
  uint64_t inconsistent_reported_durations = 0;
  bool operator==(const Warnings&) const = default;
};

// The record kinds and fields met in a source, for the structure fingerprints.
// std::set/std::map of std::string order by bytes, as the JSON text needs.
struct Structure {
  std::set<std::string> kinds;
  std::map<std::string, std::set<std::string>> fields;
  bool operator==(const Structure&) const = default;
};

struct Step {
  int64_t seq = 0;
  int64_t at_ms = 0;
  StepKind kind = StepKind::UserPrompt;
  Bucket bucket = Bucket::Other;
  int64_t duration_ms = 0;
  std::optional<std::string> tool;
  std::optional<std::string> status;
  std::optional<std::string> model;
  int64_t step_index = 0;
  bool is_step_start = false;
  std::optional<Usage> usage;
  bool has_error = false;
  bool operator==(const Step&) const = default;
};

struct ToolStat {
  std::string tool;
  int64_t calls = 0;
  int64_t failures = 0;
  double ms = 0;
  bool operator==(const ToolStat&) const = default;
};

struct ModelStat {
  std::string model;
  int64_t steps = 0;
  double ms = 0;
  double input_tokens = 0;
  double output_tokens = 0;
  double cost = 0;
  bool operator==(const ModelStat&) const = default;
};

// What a turn measures that adds up over turns: its time by bucket and its
// counts. The record, the read model, the facts and every sum over turns (a
// task's, the overview's, a benchmark's) hold this one struct, and
// add_measures (model/turn_measures.hpp) adds one into another; a new measure
// is declared here and added there. The tokens are TokenTotals, beside it;
// the cost adds only within its unit, so each sum keeps its own rule for it.
struct TurnMeasures {
  int64_t model_ms = 0;
  int64_t tool_ms = 0;
  int64_t interaction_ms = 0;
  int64_t other_ms = 0;
  int64_t step_count = 0;
  int64_t steps_with_usage = 0;
  int64_t tool_call_count = 0;
  int64_t tool_fail_count = 0;
  int64_t model_error_count = 0;
  bool operator==(const TurnMeasures&) const = default;
};

// A turn's token totals as the facts and every sum over turns hold them: each
// absent until a value is met. A new token measure is declared here, listed in
// kTokenFields (model/turn_measures.hpp), and given its JSON keys and its
// column; Usage (the record's and the step's) holds the same four as they are
// read.
struct TokenTotals {
  std::optional<double> input_tokens;
  std::optional<double> output_tokens;
  std::optional<double> cached_tokens;
  std::optional<double> reasoning_tokens;
  bool operator==(const TokenTotals&) const = default;
};

struct Turn {
  int64_t ordinal = 0;
  int64_t started_ms = 0;
  int64_t ended_ms = 0;
  std::optional<int64_t> marker_ms;
  std::optional<std::string> end_reason;
  TurnMeasures measures;
  Usage usage;
  std::optional<ContextUsage> context;
  std::optional<int64_t> reported_ms;
  DurationSource duration_source = DurationSource::Missing;
  DurationSource split = DurationSource::Missing;
  std::vector<Step> steps;
  std::map<std::string, ToolStat> tool_stats;
  std::map<std::string, ModelStat> model_stats;
  bool operator==(const Turn&) const = default;
};

struct Session {
  std::string session_id;
  SessionKind kind = SessionKind::Main;
  std::optional<std::string> parent_session_id;
  std::optional<int64_t> started_ms;
  std::optional<int64_t> ended_ms;
  std::optional<std::string> workspace_hash;
  std::optional<double> cost;
  std::optional<std::string> cost_unit;
  std::optional<ContextUsage> context;
  std::optional<std::string> title;
  std::vector<Turn> turns;
  Warnings warnings;
  bool operator==(const Session&) const = default;
};

// What an adapter's parse returns for one discovered source file.
struct ParsedSource {
  std::vector<Session> sessions;
  Warnings warnings;
  Structure structure;
  int64_t event_count = 0;
  std::optional<int64_t> first_event_ms;
  std::optional<int64_t> last_event_ms;
  // Set when the adapter found the source unusable as a whole; nothing is stored.
  std::optional<std::string> skip_reason;
  bool operator==(const ParsedSource&) const = default;
};

// What the cache keeps of the file a ParsedSource came from, beside the parse.
struct SourceRecord {
  Agent agent = Agent::WorkBuddy;
  // sha256_hex of the file's path text: the cache never stores product paths.
  std::string path_hash;
  SessionKind kind = SessionKind::Main;
  uint64_t byte_size = 0;
  int64_t mtime_ms = 0;
  std::optional<std::string> app_version;
  bool operator==(const SourceRecord&) const = default;
};

// Adds `add` into `into`: the per-type map entry by entry, then every counter.
void merge_counts(Warnings& into, const Warnings& add);

}  // namespace kestrune::model
