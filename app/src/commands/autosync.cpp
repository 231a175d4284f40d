#include "commands/autosync.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands/json_forms.hpp"
#include "commands/periodic.hpp"
#include "commands/scan_command.hpp"

namespace kestrune::commands {
namespace {

// Names the pass in the abnormal-end text, which the pass itself drops.
constexpr std::string_view kPassName = "autosync";

bool changed_cache(const std::vector<sync::AgentScanReport>& reports) {
  for (const auto& r : reports)
    if (r.parsed > 0 || r.removed > 0) return true;
  return false;
}

// Busy flag, then lock; lock released, then flag. Gives the reports of a
// synchronisation that ran, or how the pass ended without one.
std::expected<std::vector<sync::AgentScanReport>, PassOutcome> synchronise(
    AppState& state, const adapters::AdapterTable& adapters) {
  auto claim = ScanClaim::take(state.scan_busy);
  if (!claim) return std::unexpected(PassOutcome::Busy);
  auto guard = state.cache.lock();
  if (guard.broken()) return std::unexpected(PassOutcome::LockBroken);
  if (!guard.connection()) return std::unexpected(PassOutcome::CacheUnavailable);
  // An exception out of the synchronisation marks the lock broken here, as
  // for any command: the cache may be half written.
  auto reports = run_locked(guard, kPassName, [&](db::Connection& conn) {
    return sync_workbuddy(conn, false, {}, adapters);
  });
  if (!reports) return std::unexpected(PassOutcome::Failed);
  return std::move(*reports);
}

}  // namespace

PassOutcome run_autosync_pass(CommandHost& host, AppState& state,
                              const adapters::AdapterTable& adapters) {
  try {
    auto reports = synchronise(state, adapters);
    if (!reports) return reports.error();
    if (!changed_cache(*reports)) return PassOutcome::Unchanged;
    auto payload = serialize_scan_result(*reports);
    if (!payload) return PassOutcome::NotWritable;
    host.emit(kDataUpdatedEvent, std::move(*payload));
    return PassOutcome::Updated;
  } catch (...) {
    // Whatever was thrown (outside the locked work, which has its own catch),
    // the guards have released the lock and the flag on the way out; the
    // thread lives on to the next period.
    return PassOutcome::Failed;
  }
}

void run_autosync(std::shared_ptr<CommandHost> host, std::shared_ptr<AppState> state,
                  AutosyncOptions options) {
  const adapters::AdapterTable& adapters =
      options.adapters ? *options.adapters : adapters::registry();
  while (sleep_unless_stopped(options.stop, options.period)) {
    PassOutcome outcome = run_autosync_pass(*host, *state, adapters);
    if (options.on_pass) options.on_pass(outcome);
  }
}

}  // namespace kestrune::commands
