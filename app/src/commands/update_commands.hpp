#pragma once
// The program's version, the update check and the installer's download and
// start.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

// Answers at once, before it returns: no state, no task, any arguments.
void start_app_version(Call&& call, std::shared_ptr<CommandHost> host);
void start_check_update(Call&& call, std::shared_ptr<CommandHost> host);
void start_install_update(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
