/*
 * Adds tool and model facts into maps by name, summing repeated names into one entry. Counts
 * saturate, while times, tokens and costs use plain addition, so the order of the turns can change
 * the last digits of a floating sum.
 */
#include "metrics/totals.hpp"

#include "model/time_math.hpp"

namespace kestrune::metrics {

using model::sat_add;

namespace {

// A new entry starts value-initialised and gets its name once, from the map key; an existing one
// is returned with its sums untouched.
template <typename Stat>
Stat& entry(std::map<std::string, Stat>& into, std::string_view name, std::string Stat::* key) {
  auto [it, fresh] = into.try_emplace(std::string(name));
  if (fresh) it->second.*key = it->first;
  return it->second;
}

}  // namespace

void add_tool_stats(std::map<std::string, model::ToolStat>& into,
                    std::span<const store::ToolFact> add) {
  for (const store::ToolFact& stat : add) {
    model::ToolStat& total = entry(into, stat.tool, &model::ToolStat::tool);
    total.calls = sat_add(total.calls, stat.calls);
    total.failures = sat_add(total.failures, stat.failures);
    total.ms += stat.ms;
  }
}

void add_model_stats(std::map<std::string, model::ModelStat>& into,
                     std::span<const store::ModelFact> add) {
  for (const store::ModelFact& stat : add) {
    model::ModelStat& total = entry(into, stat.model, &model::ModelStat::model);
    total.steps = sat_add(total.steps, stat.steps);
    total.ms += stat.ms;
    total.input_tokens += stat.input_tokens;
    total.output_tokens += stat.output_tokens;
    total.cost += stat.cost;
  }
}

}  // namespace kestrune::metrics
