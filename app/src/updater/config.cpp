#include "updater/config.hpp"

#include "platform/env.hpp"
#include "updater/scrambled.hpp"
#include "updater/version.hpp"

namespace kestrune::updater {
namespace {

// KESTRUNE_UPDATE_ENDPOINT is the build setting of the same name; CMake has
// made sure that it is an https address.
constexpr auto kEndpoint = scramble(KESTRUNE_UPDATE_ENDPOINT);
constexpr auto kAgentPrefix = scramble("Kestrune/");

}  // namespace

UpdaterConfig UpdaterConfig::built_in() {
  UpdaterConfig config;
  config.endpoint = kEndpoint.assemble();
  config.folder_base = platform::local_app_data_dir();
  return config;
}

std::string user_agent() {
  return kAgentPrefix.assemble() + std::string(kCurrentVersion);
}

}  // namespace kestrune::updater
