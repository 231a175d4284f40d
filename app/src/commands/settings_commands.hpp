#pragma once
// The title setting and the emptying of the cache.

#include <memory>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

void start_settings(Call&& call, std::shared_ptr<CommandHost> host);
void start_set_show_titles(Call&& call, std::shared_ptr<CommandHost> host);
void start_clear_store(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
