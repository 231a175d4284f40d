#pragma once
// Adding one turn's measures (model::TurnMeasures) into a sum: every sum over
// turns adds them here, each as a saturating sum in the order the turns come.
// And the one rule on them that the readers share.

#include "model/records.hpp"
#include "model/time_math.hpp"

namespace kestrune::model {

inline void add_measures(TurnMeasures& into, const TurnMeasures& add) {
  into.model_ms = sat_add(into.model_ms, add.model_ms);
  into.tool_ms = sat_add(into.tool_ms, add.tool_ms);
  into.interaction_ms = sat_add(into.interaction_ms, add.interaction_ms);
  into.other_ms = sat_add(into.other_ms, add.other_ms);
  into.step_count = sat_add(into.step_count, add.step_count);
  into.steps_with_usage = sat_add(into.steps_with_usage, add.steps_with_usage);
  into.tool_call_count = sat_add(into.tool_call_count, add.tool_call_count);
  into.tool_fail_count = sat_add(into.tool_fail_count, add.tool_fail_count);
  into.model_error_count = sat_add(into.model_error_count, add.model_error_count);
}

// A turn with no time, no step and no tool call: the task readers leave it out.
inline bool is_empty_turn(int64_t started_ms, int64_t ended_ms, const TurnMeasures& m) {
  return ended_ms == started_ms && m.step_count == 0 && m.tool_call_count == 0;
}

}  // namespace kestrune::model
