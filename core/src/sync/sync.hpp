#pragma once
// Brings the cache up to date with what the adapters find on disk: files whose
// size and modification time are unchanged are skipped, changed and new ones
// are parsed and replace their rows, vanished ones are deleted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/registry.hpp"
#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"
#include "store/fingerprints.hpp"

namespace kestrune::sync {

using model::Agent;

// When the open batch of stored files is committed: after whichever bound is
// reached first. Fewer commits make a first scan fast; the bounds keep the
// work a crash can lose, and the memory of the open transaction, small. None
// of them changes what the cache holds once the call returns.
struct BatchLimits {
  size_t files = 512;
  // Sizes of the files in the batch, as discovered.
  uint64_t bytes = 64ull << 20;
  std::chrono::milliseconds time{1000};
};

struct SyncOptions {
  // Empty means all three.
  std::vector<Agent> agents;
  // Used in place of the adapter's own root folder.
  std::map<Agent, std::filesystem::path> roots;
  // Parse every discovered file, unchanged ones too.
  bool force = false;
  // Threads that parse changed files ahead of the one that stores them; none
  // given means one per core, 0 parses on the calling thread. The cache, the
  // reports and the progress calls come out the same either way.
  std::optional<size_t> parse_workers;
  // The most bytes of files (their sizes as discovered) parsed ahead of the
  // storing thread at once: a file waits for its turn while the files before
  // it would take more, and one larger than this is parsed alone. This bounds
  // the memory of a scan by bytes, whatever the files' sizes; the cache, the
  // reports and the progress calls come out the same for every value.
  uint64_t parse_budget_bytes = 256ull << 20;
  BatchLimits batch;
};

enum class SyncPhase : uint8_t { Discovering = 0, Parsing = 1, Done = 2 };
std::string_view to_text(SyncPhase phase);

struct SyncProgress {
  SyncPhase phase = SyncPhase::Discovering;
  Agent agent = Agent::WorkBuddy;
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const SyncProgress&) const = default;
};

struct ScanFailure {
  // The file's stem, or "<scan>" for a failure that ended the agent's run.
  std::string label;
  std::string error;
  bool operator==(const ScanFailure&) const = default;
};

inline constexpr std::string_view kScanLabel = "<scan>";

struct AgentScanReport {
  Agent agent = Agent::WorkBuddy;
  bool implemented = false;
  // The override of the options, else the adapter's own; none without a home
  // folder or an implemented adapter.
  std::optional<std::filesystem::path> root;
  bool root_found = false;
  std::optional<std::string> app_version;
  uint64_t discovered = 0;
  uint64_t parsed = 0;
  uint64_t unchanged = 0;
  uint64_t removed = 0;
  std::vector<ScanFailure> failures;
  uint64_t elapsed_ms = 0;
  // As this run wrote it; none when the run gathered no structure.
  std::optional<store::FingerprintStatus> fingerprint;
};

// Called on the synchronising thread, in the middle of the work.
using SyncProgressFn = std::function<void(const SyncProgress&)>;

// One report per agent, in Agent order. Fails only when the setting
// `show_titles` cannot be read, before anything else is done; every later
// problem is a failure in its agent's report.
model::Result<std::vector<AgentScanReport>> sync_agent_sources(db::Connection& conn,
                                                               const SyncOptions& options,
                                                               const SyncProgressFn& progress);

// The same over the given adapters in place of the registry's.
model::Result<std::vector<AgentScanReport>> sync_agent_sources(
    db::Connection& conn, const adapters::AdapterTable& adapters, const SyncOptions& options,
    const SyncProgressFn& progress);

}  // namespace kestrune::sync
