/*
 * Looks a call's name up in kCommands and hands the call to that row's start function.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "commands/command_table.hpp"

namespace kestrune::commands {

bool invoke_handler(Call&& call, std::shared_ptr<CommandHost> host) {
  auto row = find_command(call.name);
  if (!row) return false;
  kCommands[*row].start(std::move(call), std::move(host));
  return true;
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void answer_not_found(Call&& call) {
  call.reply.fail(not_found_text(call.name));
}

void dispatch(Call&& call, std::shared_ptr<CommandHost> host) {
  // std::move only casts here: an unknown name returns before the call is handed on, so its name
  // and reply are still there for answer_not_found.
  if (!invoke_handler(std::move(call), std::move(host))) answer_not_found(std::move(call));
}

}  // namespace kestrune::commands
