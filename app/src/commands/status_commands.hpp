#pragma once
// The sources' state and the acknowledgement of a source's new structure.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_status(Call&& call, std::shared_ptr<CommandHost> host);
void start_review(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
