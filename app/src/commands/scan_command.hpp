#pragma once
// The synchronisation command, and what it shares with the auto-sync pass:
// the one synchronisation of the program (WorkBuddy alone) and the busy flag
// that lets one of them run at a time.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/registry.hpp"
#include "commands/call.hpp"
#include "commands/host.hpp"
#include "db/connection.hpp"
#include "sync/sync.hpp"

namespace kestrune::commands {

inline constexpr std::string_view kScanBusyText = "已经有一个扫描在进行了";
inline constexpr std::string_view kScanProgressEvent = "scan-progress";

// Both the command and the pass synchronise WorkBuddy only, with each
// adapter's own root. The adapter table is the tests' seam.
model::Result<std::vector<sync::AgentScanReport>> sync_workbuddy(
    db::Connection& conn, bool force, const sync::SyncProgressFn& progress,
    const adapters::AdapterTable& adapters = adapters::registry());

// Sends one progress step to the page as `scan-progress`. Every step goes
// out: the page counts on the whole pattern.
void emit_scan_progress(CommandHost& host, const sync::SyncProgress& progress);

// The busy flag, held by one synchronisation at a time: taken by one atomic
// exchange, given back by storing false when the claim ends, whichever way
// the synchronisation ended. A claim is taken before the cache lock and must
// end after the lock's release.
class ScanClaim {
 public:
  // Nothing when another synchronisation holds the flag; it stays set then,
  // since it is theirs.
  static std::optional<ScanClaim> take(std::atomic<bool>& busy);
  ScanClaim(ScanClaim&& other) noexcept;
  ScanClaim& operator=(ScanClaim&&) = delete;
  ~ScanClaim();

 private:
  explicit ScanClaim(std::atomic<bool>& busy) : busy_(&busy) {}
  std::atomic<bool>* busy_;
};

// The command's whole task on its pool thread: state, `force`, the flag, the
// synchronisation under the cache lock, and the result written after the
// lock and the flag are released.
Answer run_scan(Call& call, CommandHost& host,
                const adapters::AdapterTable& adapters = adapters::registry());

void start_scan(Call&& call, std::shared_ptr<CommandHost> host);

}  // namespace kestrune::commands
