#include "metrics/totals.hpp"

#include "model/time_math.hpp"

namespace kestrune::metrics {

using model::sat_add;

void add_tool_stats(std::map<std::string, model::ToolStat>& into,
                    const std::map<std::string, model::ToolStat>& add) {
  for (const auto& [name, stat] : add) {
    auto [it, fresh] = into.try_emplace(name);
    model::ToolStat& total = it->second;
    if (fresh) total.tool = name;
    total.calls = sat_add(total.calls, stat.calls);
    total.failures = sat_add(total.failures, stat.failures);
    total.ms += stat.ms;
  }
}

void add_model_stats(std::map<std::string, model::ModelStat>& into,
                     const std::map<std::string, model::ModelStat>& add) {
  for (const auto& [name, stat] : add) {
    auto [it, fresh] = into.try_emplace(name);
    model::ModelStat& total = it->second;
    if (fresh) total.model = name;
    total.steps = sat_add(total.steps, stat.steps);
    total.ms += stat.ms;
    total.input_tokens += stat.input_tokens;
    total.output_tokens += stat.output_tokens;
    total.cost += stat.cost;
  }
}

}  // namespace kestrune::metrics
