#pragma once
// How many turns a filter selects.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_count(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
