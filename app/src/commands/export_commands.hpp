#pragma once
// Reports of a turn or an overview, saving them, and showing a saved file.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_export_overview(Call&& call, std::shared_ptr<CommandHost> host);
void start_export_turn(Call&& call, std::shared_ptr<CommandHost> host);
void start_save_export(Call&& call, std::shared_ptr<CommandHost> host);
void start_reveal_in_finder(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
