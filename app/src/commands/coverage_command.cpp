#include "commands/coverage_command.hpp"

#include "commands/task.hpp"
#include "metrics/coverage.hpp"

namespace kestrune::commands {
namespace {

json::Json coverage_json(const metrics::AgentCoverage& c) {
  json::Json rows = json::Json::array();
  for (const auto& r : c.rows) {
    rows.push_back({{"metric", metrics::to_text(r.metric)},
                    {"source", model::to_text(r.source)},
                    {"note", r.note}});
  }
  return {{"agent", model::to_text(c.agent)},
          {"applies_to", c.applies_to},
          {"app_version", json::value_or_null(c.app_version)},
          {"rows", std::move(rows)}};
}

}  // namespace

void start_coverage(Call&& call, std::shared_ptr<CommandHost> host) {
  // Takes neither the state nor the cache lock: the table is constant.
  call.arguments = {};
  start_task(std::move(call), std::move(host), [](Call&, CommandHost&) -> Answer {
    json::Json out = json::Json::array();
    for (model::Agent a : model::kAllAgents)
      out.push_back(coverage_json(metrics::coverage_for_agent(a)));
    return json::dump(out);
  });
}

}  // namespace kestrune::commands
