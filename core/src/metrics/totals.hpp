#pragma once
// The sums that the task fold and the overview both take: optional floats
// that appear with their first value, and per-tool and per-model tables added
// entry by entry in the order the turns come.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/records.hpp"
#include "model/time_math.hpp"
#include "store/turn_facts.hpp"

namespace kestrune::metrics {

inline void add_present(std::optional<double>& sum, const std::optional<double>& v) {
  if (v) sum = sum.value_or(0.0) + *v;
}

namespace detail {

// The entry of `name`, new at zero if there is none. A table that looks up
// by view (std::less<>) finds an existing name without copying it.
template <typename Stat, typename Compare>
Stat& entry(std::map<std::string, Stat, Compare>& into, std::string_view name,
            std::string Stat::* key) {
  if constexpr (requires { typename Compare::is_transparent; }) {
    if (auto it = into.find(name); it != into.end()) return it->second;
  }
  auto [it, fresh] = into.try_emplace(std::string(name));
  if (fresh) it->second.*key = it->first;
  return it->second;
}

}  // namespace detail

// A name not yet in `into` starts at zero.
template <typename Compare>
void add_tool_stats(std::map<std::string, model::ToolStat, Compare>& into,
                    std::span<const store::ToolFact> add) {
  for (const store::ToolFact& stat : add) {
    model::ToolStat& total = detail::entry(into, stat.tool, &model::ToolStat::tool);
    total.calls = model::sat_add(total.calls, stat.calls);
    total.failures = model::sat_add(total.failures, stat.failures);
    total.ms += stat.ms;
  }
}

template <typename Compare>
void add_model_stats(std::map<std::string, model::ModelStat, Compare>& into,
                     std::span<const store::ModelFact> add) {
  for (const store::ModelFact& stat : add) {
    model::ModelStat& total = detail::entry(into, stat.model, &model::ModelStat::model);
    total.steps = model::sat_add(total.steps, stat.steps);
    total.ms += stat.ms;
    total.input_tokens += stat.input_tokens;
    total.output_tokens += stat.output_tokens;
    total.cost += stat.cost;
  }
}

}  // namespace kestrune::metrics
