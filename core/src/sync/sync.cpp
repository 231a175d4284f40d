/*
 * Scans the requested agents one after another and gives back one report for each. For an agent,
 * `sync_agent` finds the root folder and sets up the run, and `sync_discovered` does the work:
 * list the files, drop cached ones that have vanished, store the changed ones, then update the
 * fingerprint and join the groups. A step that fails ends that agent's run with an entry in its
 * report, and the next agent still gets its turn.
 */
#include "sync/sync.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "adapters/agent_root.hpp"
#include "model/hash.hpp"
#include "platform/parallel.hpp"
#include "platform/paths.hpp"
#include "store/fingerprints.hpp"
#include "store/schema.hpp"
#include "store/source_index.hpp"
#include "sync/agent_run.hpp"
#include "sync/join_groups.hpp"
#include "sync/parse_pool.hpp"
#include "sync/scan_connection.hpp"
#include "sync/source_check.hpp"
#include "sync/store_in_order.hpp"

namespace kestrune::sync {

using adapters::DiscoveredSource;
using adapters::SourceAdapter;
using model::CoreError;
using model::Result;

void fail_scan(AgentScanReport& report, const CoreError& error) {
  report.failures.push_back({std::string(kScanLabel), error.display()});
}

void fail_file(AgentScanReport& report, const DiscoveredSource& source, std::string error) {
  report.failures.push_back({platform::file_stem_text(source.path), std::move(error)});
}

namespace {

std::vector<Agent> requested_agents(const SyncOptions& options) {
  if (options.agents.empty()) return {model::kAllAgents.begin(), model::kAllAgents.end()};
  std::vector<Agent> agents = options.agents;
  // Sorted first because `std::unique` drops only equal neighbours. A list naming the same agent
  // twice thus scans it once, and the reports come out in enum order.
  std::sort(agents.begin(), agents.end());
  agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
  return agents;
}

// From discovery on; returns when the run ends, early or not.
void sync_discovered(AgentRun& run, const SyncProgressFn& progress) {
  AgentScanReport& report = run.report;
  std::unique_ptr<adapters::AgentScan> scan = run.adapter.begin_scan(run.root);
  // The walk through the store's folders waits on the file system; meanwhile
  // this thread reads the cache's stamps and makes the first digest, which
  // sets the crypto library up (about a millisecond) before the paths are
  // hashed.
  model::Result<store::SourceStamps> stored;
  auto discovered = platform::alongside([&scan] { return scan->discover_sources(); },
                                        [&] {
                                          stored = store::source_stamps(run.conn, run.agent);
                                          (void)model::sha256_hex({});
                                        });
  // Must end the run before the removal below: with no list of files, every cached source would
  // look vanished.
  if (!discovered) return fail_scan(report, discovered.error());
  const std::vector<DiscoveredSource>& sources = *discovered;
  report.discovered = sources.size();

  const std::vector<std::string> hashes = adapters::source_path_hashes(sources);

  if (!stored) return fail_scan(report, stored.error());
  // The set holds views into `hashes`, which therefore has to stay alive and unchanged while the
  // set is used.
  const std::unordered_set<std::string_view> keep(hashes.begin(), hashes.end());
  auto removed = store::remove_sources_except(run.conn, run.agent, keep, *stored);
  if (!removed) return fail_scan(report, removed.error());
  report.removed += *removed;

  // Takes over the stamps, so the removal above, which still reads them, has to come first.
  SourceCheck checks(std::move(*stored), run.force);
  // Only a file that is parsed takes titles from the product.
  if (run.show_titles && checks.any_differs(sources, hashes)) run.titles = scan->session_titles();

  if (!store_in_order(run, sources, hashes, checks, progress)) return;

  // Structure is gathered only from files parsed in this run. When all were unchanged there is
  // nothing to compare, and the fingerprint is not touched.
  if (!run.gathered.kinds.empty()) {
    auto fp = store::update_fingerprint(run.conn, run.agent, report.app_version, run.gathered);
    if (!fp) return fail_scan(report, fp.error());
    report.fingerprint = std::move(*fp);
  }

  // Reached even when no file changed, so new groups are joined without a new parse.
  auto groups = scan->session_groups();
  if (groups.empty()) return;
  if (auto r = join_groups(run.conn, run.agent, groups); !r) fail_scan(report, r.error());
}

AgentScanReport sync_agent(db::Connection& conn, const SourceAdapter& adapter, Agent agent,
                           const SyncOptions& options, bool show_titles,
                           const SyncProgressFn& progress) {
  auto started = std::chrono::steady_clock::now();
  AgentScanReport report;
  report.agent = agent;
  // Ends every path of the scan, early or not, with a Done call whose two counts are equal, 0 of 0
  // if nothing was discovered. It moves the report out, so it must run last and only once.
  auto finish = [&]() {
    auto elapsed = std::chrono::steady_clock::now() - started;
    report.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    progress({SyncPhase::Done, agent, report.discovered, report.discovered});
    return std::move(report);
  };

  if (!adapter.implemented()) return finish();
  report.implemented = true;
  report.app_version = adapter.app_version();

  std::optional<std::filesystem::path> override_root;
  if (auto it = options.roots.find(agent); it != options.roots.end()) override_root = it->second;
  adapters::AgentRoot root = adapters::find_agent_root(adapter, override_root);
  report.root = root.path;
  report.root_found = root.found;
  // Without a root there is no Discovering call; the caller hears only Done.
  if (!root.found) return finish();

  progress({SyncPhase::Discovering, adapter.agent(), 0, 0});
  // A given 0 is kept, since `value_or` replaces only an absent value.
  size_t workers = options.parse_workers.value_or(default_parse_workers());
  // The values are matched by position, so they must follow the order of the members of
  // `AgentRun`.
  AgentRun run{conn,          adapter,     agent,
               options.force, show_titles, report,
               *root.path,    workers,     options.parse_budget_bytes,
               options.batch, {},          {}};
  sync_discovered(run, progress);
  return finish();
}

}  // namespace

std::string_view to_text(SyncPhase phase) {
  switch (phase) {
    case SyncPhase::Discovering:
      return "discovering";
    case SyncPhase::Parsing:
      return "parsing";
    case SyncPhase::Done:
      // Leaves the switch so that the return below also answers for a value outside the enum.
      break;
  }
  return "done";
}

Result<std::vector<AgentScanReport>> sync_agent_sources(db::Connection& conn,
                                                        const SyncOptions& options,
                                                        const SyncProgressFn& progress) {
  return sync_agent_sources(conn, adapters::registry(), options, progress);
}

Result<std::vector<AgentScanReport>> sync_agent_sources(db::Connection& conn,
                                                        const adapters::AdapterTable& adapters,
                                                        const SyncOptions& options,
                                                        const SyncProgressFn& progress) {
  auto show_titles = TRY(store::load_show_titles(conn));
  // Calling an empty `std::function` throws, so a missing callback becomes one that does nothing
  // and the code below can call it untested.
  SyncProgressFn notify = progress ? progress : [](const SyncProgress&) {};
  ScanConnection scan(conn);
  std::vector<AgentScanReport> reports;
  for (Agent agent : requested_agents(options)) {
    // The table is indexed by the enum's number, so its entries must stand in the order of
    // `Agent`.
    const SourceAdapter& adapter = *adapters.at(static_cast<size_t>(agent));
    reports.push_back(sync_agent(conn, adapter, agent, options, show_titles, notify));
  }
  return reports;
}

}  // namespace kestrune::sync
