#pragma once
// The turn builder: one session's ordered timeline events become its turns,
// steps, bucket times, tool pairing and per-tool/per-model statistics. Pure
// code: it never sorts, never fails, and counts odd input in the warnings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/records.hpp"

namespace kestrune::adapters {

struct ToolCallRef {
  std::string call_id;
  std::string tool;
  // The call stands for a wait on the user rather than work.
  bool waits_for_user = false;
  bool operator==(const ToolCallRef&) const = default;
};

struct ToolResultRef {
  std::string call_id;
  bool is_error = false;
  bool operator==(const ToolResultRef&) const = default;
};

struct TimelineEvent {
  std::optional<model::Usage> usage;
  std::optional<model::ContextUsage> context;
  std::vector<ToolCallRef> tool_calls;
  std::vector<ToolResultRef> tool_results;
  std::optional<std::string> model;
  std::optional<std::string> end_text;
  int64_t at_ms = 0;
  bool is_error = false;
  model::StepKind kind = model::StepKind::ModelOutput;
  bool operator==(const TimelineEvent&) const = default;
};

struct TurnBatch {
  std::vector<model::Turn> turns;
  // Only orphan_tool_results, orphan_model_events, out_of_order_events and
  // duplicate_usage_records are filled here; the rest is the producer's.
  model::Warnings warnings;
};

TurnBatch build_turns(const std::vector<TimelineEvent>& events);

// build_turns one event at a time, for a producer that streams its events
// rather than holding the whole list: add them in the producer's order, then
// finish once.
class TurnBuilder {
 public:
  TurnBuilder();
  TurnBuilder(TurnBuilder&&) noexcept;
  TurnBuilder& operator=(TurnBuilder&&) noexcept;
  ~TurnBuilder();

  void add(const TimelineEvent& event);
  TurnBatch finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::adapters
