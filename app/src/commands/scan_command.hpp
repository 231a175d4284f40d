#pragma once
// The synchronisation command.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_scan(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
