#include "commands/version.hpp"

namespace kestrune::commands {

const std::string_view kAppVersion = KESTRUNE_VERSION;

}  // namespace kestrune::commands
