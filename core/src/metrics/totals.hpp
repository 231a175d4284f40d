#pragma once
// The sums that the task fold and the overview both take: optional floats
// that appear with their first value, and per-tool and per-model tables added
// entry by entry in the order the turns come.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/records.hpp"
#include "model/time_math.hpp"
#include "store/turn_facts.hpp"

namespace kestrune::metrics {

inline void add_present(std::optional<double>& sum, const std::optional<double>& v) {
  if (v) sum = sum.value_or(0.0) + *v;
}

// The value under `key`, new at zero when there is none, and whether it is
// new. A table that looks up by view (std::less<>) finds an existing key
// without copying it.
template <typename V, typename Compare>
std::pair<V*, bool> value_at(std::map<std::string, V, Compare>& table, std::string_view key) {
  if constexpr (requires { typename Compare::is_transparent; }) {
    if (auto it = table.find(key); it != table.end()) return {&it->second, false};
  }
  auto [it, fresh] = table.try_emplace(std::string(key));
  return {&it->second, fresh};
}

namespace detail {

// A statistic's entry, which carries its own name.
template <typename Stat, typename Compare>
Stat& entry(std::map<std::string, Stat, Compare>& into, std::string_view name,
            std::string Stat::* key) {
  auto [stat, fresh] = value_at(into, name);
  if (fresh) stat->*key = std::string(name);
  return *stat;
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
