#pragma once
// The commands that answer questions over turns and tasks.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_overview(Call&& call, std::shared_ptr<CommandHost> host);
void start_tasks(Call&& call, std::shared_ptr<CommandHost> host);
void start_task(Call&& call, std::shared_ptr<CommandHost> host);
void start_turns(Call&& call, std::shared_ptr<CommandHost> host);
void start_turn(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
