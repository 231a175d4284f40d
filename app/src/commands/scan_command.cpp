/*
 * Runs the synchronisation asked for by the page and reports its progress as events. A claim on
 * the shared busy flag surrounds the work under the cache lock, and the result is written as JSON
 * once both are given back.
 */
#include "commands/scan_command.hpp"

#include <utility>

#include "commands/arguments.hpp"
#include "commands/json_forms.hpp"
#include "commands/task.hpp"

namespace kestrune::commands {

model::Result<std::vector<sync::AgentScanReport>> sync_workbuddy(
    db::Connection& conn, bool force, const sync::SyncProgressFn& progress,
    const adapters::AdapterTable& adapters) {
  sync::SyncOptions options;
  options.agents = {model::Agent::WorkBuddy};
  options.force = force;
  return sync::sync_agent_sources(conn, adapters, options, progress);
}

void emit_scan_progress(CommandHost& host, const sync::SyncProgress& progress) {
  host.emit(kScanProgressEvent, json::dump(scan_progress_value(progress)));
}

std::optional<ScanClaim> ScanClaim::take(std::atomic<bool>& busy) {
  // When the flag was already true, storing true again changes nothing, and no claim is built
  // whose end would clear the other holder's flag.
  if (busy.exchange(true)) return std::nullopt;
  return ScanClaim(busy);
}

// Empties the source, so only the last holder clears the flag when a claim is moved.
ScanClaim::ScanClaim(ScanClaim&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}

ScanClaim::~ScanClaim() {
  if (busy_) busy_->store(false);
}

Answer run_scan(Call& call, CommandHost& host, const adapters::AdapterTable& adapters) {
  auto state = host.state();
  if (!state) return std::unexpected(state_not_managed_text(call.name));
  ArgumentReader reader(call.name, call.arguments);
  auto force = TRY(reader.boolean("force"));

  // Declared outside the block so that the reports outlive the claim, which ends with it.
  CommandResult<std::vector<sync::AgentScanReport>> reports;
  {
    auto claim = ScanClaim::take(state->scan_busy);
    if (!claim) return std::unexpected(std::string(kScanBusyText));
    // The lock goes with with_cache's return, before the claim clears the flag.
    reports = with_cache(state, call.name, [&](db::Connection& conn) {
      return sync_workbuddy(
          conn, force, [&host](const sync::SyncProgress& p) { emit_scan_progress(host, p); },
          adapters);
    });
  }
  return serialize_scan_result(TRY(std::move(reports)));
}

void start_scan(Call&& call, std::shared_ptr<CommandHost> host) {
  start_task(std::move(call), std::move(host),
             [](Call& call, CommandHost& host) { return run_scan(call, host); });
}

}  // namespace kestrune::commands
