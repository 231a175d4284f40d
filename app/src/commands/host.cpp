/*
 * Builds the error text that names the command whose state is not managed.
 */
#include "commands/host.hpp"

#include <fmt/format.h>

namespace kestrune::commands {

std::string state_not_managed_text(std::string_view command) {
  return fmt::format("state not managed for command `{}`", command);
}

}  // namespace kestrune::commands
