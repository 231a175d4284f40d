#include "commands/setup.hpp"

#include <optional>
#include <utility>

#include "commands/periodic.hpp"

namespace kestrune::commands {

void run_setup(const SetupHost& host, SetupOptions options) {
  // The window keeps its frame when this fails; nothing else depends on it.
  if (host.switch_off_decorations) (void)host.switch_off_decorations();

  std::shared_ptr<AppState> state = open_app_state(std::nullopt, options.env);

  // Without the thread the program runs on, only without background passes.
  auto thread = start_named_thread(kAutosyncThreadName, [commands = host.commands, state,
                                                         autosync = std::move(options.autosync)] {
    run_autosync(commands, state, autosync);
  });
  if (thread) {
    if (options.keep_thread) {
      options.keep_thread(std::move(*thread));
    } else {
      thread->detach();
    }
  }

  if (host.register_state) host.register_state(std::move(state));
}

}  // namespace kestrune::commands
