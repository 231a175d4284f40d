#include "commands/setup.hpp"

#include <optional>
#include <utility>

#include "commands/periodic.hpp"
#include "store/read_model.hpp"

namespace kestrune::commands {
namespace {

// The page's first screen is the overview, which reads the read model: it is
// built as soon as the program starts, under the cache lock as a call builds
// it, so that a call made meanwhile waits for it and answers from it, and a
// write after it leaves it stale as any write does.
void build_read_model(const std::shared_ptr<AppState>& state) {
  (void)with_cache(state, "read_model", [](db::Connection& conn) {
    return store::ReadModel::current(conn).has_value();
  });
}

}  // namespace

void run_setup(const SetupHost& host, SetupOptions options) {
  // The window keeps its frame when this fails; nothing else depends on it.
  if (host.switch_off_decorations) (void)host.switch_off_decorations();

  std::shared_ptr<AppState> state = open_app_state(std::nullopt, options.env);

  // Without the thread the program runs on, only without background passes.
  auto thread = start_named_thread(kAutosyncThreadName, [commands = host.commands, state,
                                                         autosync = std::move(options.autosync)] {
    build_read_model(state);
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
