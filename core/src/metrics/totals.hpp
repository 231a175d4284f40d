#pragma once
// The sums that the task fold and the overview both take: optional floats
// that appear with their first value, and per-tool and per-model tables added
// entry by entry in the order the turns come.

#include <map>
#include <optional>
#include <span>
#include <string>

#include "model/records.hpp"
#include "store/turn_facts.hpp"

namespace kestrune::metrics {

inline void add_present(std::optional<double>& sum, const std::optional<double>& v) {
  if (v) sum = sum.value_or(0.0) + *v;
}

// A name not yet in `into` starts at zero.
void add_tool_stats(std::map<std::string, model::ToolStat>& into,
                    std::span<const store::ToolFact> add);
void add_model_stats(std::map<std::string, model::ModelStat>& into,
                     std::span<const store::ModelFact> add);

}  // namespace kestrune::metrics
