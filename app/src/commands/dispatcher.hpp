#pragma once
// The one entry of every command: a front end hands each admitted call to
// invoke_handler, which matches the name and starts the command's task.
//
// Adding a command: see command_table.hpp. A start function owns the call: it answers it exactly
// once, usually through start_cache_command or start_task (task.hpp). A family whose work lives in
// another library (the updater) defines its start functions in a file here
// that calls into that library, which kestrune_commands then links.

#include <memory>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

// True when the name is a command: the call is then answered, at once for
// `app_version`, later for the others. False for an unknown name (or a row
// not built), and then the call is left untouched for the caller to answer
// with answer_not_found. Never waits: no lock, no disk.
bool invoke_handler(Call&& call, std::shared_ptr<CommandHost> host);

// "Command {name} not found"
std::string not_found_text(std::string_view name);
void answer_not_found(Call&& call);

// invoke_handler, and the not-found answer when it declines.
void dispatch(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
