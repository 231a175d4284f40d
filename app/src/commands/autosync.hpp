#pragma once
// The background synchronisation: every period, the same WorkBuddy
// synchronisation as `scan` (never forced, no progress events), and
// `data-updated` with the whole result when it parsed or removed anything.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "adapters/registry.hpp"
#include "commands/app_state.hpp"
#include "commands/host.hpp"

namespace kestrune::commands {

inline constexpr std::chrono::seconds kAutosyncPeriod{300};
inline constexpr std::string_view kAutosyncThreadName = "kestrune-autosync";
inline constexpr std::string_view kDataUpdatedEvent = "data-updated";

// How one pass ended.
enum class PassOutcome {
  Busy,              // a scan held the busy flag
  LockBroken,        // an earlier holder of the cache lock ended abnormally
  CacheUnavailable,  // set-up could not open the cache
  Failed,            // the synchronisation failed, or ended abnormally
  Unchanged,         // nothing parsed or removed: no event
  Updated,           // `data-updated` sent
  NotWritable,       // changed, but the result could not be written: no event
};

struct AutosyncOptions {
  std::chrono::steady_clock::duration period = kAutosyncPeriod;
  // The program never stops the thread (its exit ends it wherever it is);
  // tests do, and then join it.
  std::stop_token stop;
  // Told of every pass once its lock and flag are released and its event,
  // if any, sent.
  std::function<void(PassOutcome)> on_pass;
  const adapters::AdapterTable* adapters = &adapters::registry();
};

// One pass, as the loop runs it after each period. Never throws.
PassOutcome run_autosync_pass(CommandHost& host, AppState& state,
                              const adapters::AdapterTable& adapters);

// Sleeps a period, runs a pass, and so on until a stop is requested; no pass
// comes before the first period has passed.
void run_autosync(std::shared_ptr<CommandHost> host, std::shared_ptr<AppState> state,
                  AutosyncOptions options);

}  // namespace kestrune::commands
