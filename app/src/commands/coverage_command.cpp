#include "commands/coverage_command.hpp"

#include "commands/json_forms.hpp"
#include "commands/task.hpp"
#include "json/fields.hpp"
#include "metrics/coverage.hpp"

namespace kestrune::commands {
void start_coverage(Call&& call, std::shared_ptr<CommandHost> host) {
  // Takes neither the state nor the cache lock: the table is constant.
  call.arguments = {};
  start_task(std::move(call), std::move(host), [](Call&, CommandHost&) -> Answer {
    return json::dump(json::array_of(model::kAllAgents, [](model::Agent a) {
      return coverage_json(metrics::coverage_for_agent(a));
    }));
  });
}

}  // namespace kestrune::commands
