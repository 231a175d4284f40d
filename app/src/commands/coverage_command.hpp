#pragma once
// The per-source capability table.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_coverage(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
