#pragma once
// The program's start-up work, run once by the front end before it serves the
// first call: the main window's frame, the cache opened (or the reason it
// could not be) as the shared state, the auto-sync thread (which first builds
// the read model that the page's first call reads), and the state's
// registration. It never fails: a cache that cannot be opened leaves its
// text in the state, and every cache command answers it.

#include <functional>
#include <memory>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/autosync.hpp"
#include "commands/host.hpp"
#include "platform/env.hpp"

namespace kestrune::commands {

// What set-up needs of the front end.
struct SetupHost {
  // The handle that the auto-sync thread emits through.
  std::shared_ptr<CommandHost> commands;
  // Switches the main window's decorations off (the page draws its own title
  // bar); false when the window refused. Empty when there is no window.
  std::function<bool()> switch_off_decorations;
  // Makes the state the one that commands find.
  std::function<void(std::shared_ptr<AppState>)> register_state;
};

struct SetupOptions {
  platform::EnvLookup env = platform::system_env();
  AutosyncOptions autosync;
  // Receives the auto-sync thread, for tests that stop and join it; without
  // it the thread is detached and lives until the process ends.
  std::function<void(std::thread)> keep_thread;
};

void run_setup(const SetupHost& host, SetupOptions options = {});

}  // namespace kestrune::commands
