#include "sync/sync.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <unordered_set>

#include "model/structure.hpp"
#include "platform/paths.hpp"
#include "store/fingerprints.hpp"
#include "store/schema.hpp"
#include "store/session_groups.hpp"
#include "store/source_index.hpp"
#include "store/source_writer.hpp"
#include "sync/batched_store.hpp"
#include "sync/parse_pool.hpp"
#include "sync/scan_connection.hpp"

namespace kestrune::sync {
namespace {

using adapters::DiscoveredSource;
using adapters::SourceAdapter;
using model::CoreError;
using model::Result;

// Everything one agent's run works with.
struct AgentRun {
  db::Connection& conn;
  const SourceAdapter& adapter;
  Agent agent;
  bool force;
  bool show_titles;
  AgentScanReport& report;
  std::filesystem::path root;
  size_t parse_workers;
  uint64_t parse_budget_bytes;
  const BatchLimits& batch;
  adapters::SessionTextMap titles;
  model::Structure gathered;
};

void fail_scan(AgentScanReport& report, const CoreError& error) {
  report.failures.push_back({std::string(kScanLabel), error.display()});
}

void fail_file(AgentScanReport& report, const DiscoveredSource& source, std::string error) {
  report.failures.push_back({platform::file_stem_text(source.path), std::move(error)});
}

std::vector<Agent> requested_agents(const SyncOptions& options) {
  if (options.agents.empty()) return {model::kAllAgents.begin(), model::kAllAgents.end()};
  std::vector<Agent> agents = options.agents;
  std::sort(agents.begin(), agents.end());
  agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
  return agents;
}

// What follows one file's parse: titles from the product, its structure, and
// its rows. False when a failure ends the agent's run.
bool absorb_parsed(AgentRun& run, BatchedStore& out, const DiscoveredSource& source,
                   const std::string& path_hash, model::ParsedSource& parsed) {
  for (auto& session : parsed.sessions) {
    if (session.title) continue;
    if (auto it = run.titles.find(session.session_id); it != run.titles.end())
      session.title = it->second;
  }
  // A refused file's structure still counts: it shows what the product wrote.
  model::merge_structure(run.gathered, parsed.structure);
  if (parsed.skip_reason) {
    fail_file(run.report, source, *parsed.skip_reason);
    return true;
  }
  auto record = adapters::source_record(run.agent, source, path_hash, run.report.app_version);
  if (auto stored = out.store(record, parsed); !stored) {
    fail_scan(run.report, stored.error());
    return false;
  }
  return true;
}

// Gives every session of the agent the group of its own id or of its parent's
// id. The result is that of running, for each (id, group) in the map's order,
// "UPDATE sessions SET group_name = group WHERE agent = ? AND (session_id = id
// OR parent_session_id = id)": a row matched by two entries keeps the later
// one's group, which in an ordered map is the one of the greater id. That form
// scans every session once per group (no index leads with session_id), which
// on a home of a few thousand sessions made each rescan take tens of seconds;
// this one reads the agent's sessions once and writes only rows whose group
// changes.
Result<void> join_groups(db::Connection& conn, Agent agent,
                         const adapters::SessionTextMap& groups) {
  auto rows = TRY(store::session_group_rows(conn, agent));
  std::vector<store::GroupChange> changes;
  for (const auto& row : rows) {
    auto by_own = groups.find(row.session_id);
    auto by_parent = row.parent_session_id ? groups.find(*row.parent_session_id) : groups.end();
    auto winner = by_own;
    if (by_parent != groups.end() && (winner == groups.end() || by_parent->first > winner->first))
      winner = by_parent;
    if (winner != groups.end() && row.group_name != winner->second)
      changes.push_back({row.id, winner->second});
  }
  return store::set_session_groups(conn, changes);
}

// One discovered file on its way to the cache: checked against its stored
// row ahead of its turn and, when changed, parsed on a worker meanwhile.
struct Ahead {
  enum class State { Unchanged, Parsing, CheckFailed, CheckAtTurn } state;
  std::future<Result<model::ParsedSource>> parse;
  std::optional<CoreError> error;
  // The file's size while it is parsed ahead, counted against the budget.
  uint64_t bytes = 0;
};

// Files are stored strictly in discovery order on this thread, with the same
// rows and progress calls as a plain loop that commits each file on its own;
// only the parsing of the next few changed files moves ahead onto the pool.
// The window bounds the parsed files held in memory by count, the budget by
// bytes: a file is looked at only while the files parsed ahead and not yet
// stored leave room for it, or when none is. A path listed twice is checked
// only at its turn, after its first copy was stored, exactly as the plain loop
// would see it.
bool store_in_order(AgentRun& run, const std::vector<DiscoveredSource>& sources,
                    const std::vector<std::string>& hashes, const SyncProgressFn& progress) {
  AgentScanReport& report = run.report;
  // Unless forced, every file is held against the stamps of the agent's rows,
  // read once. A failed read fails the first file's check, at its turn.
  store::SourceStamps stamps;
  std::optional<CoreError> stamps_error;
  if (!run.force && !sources.empty()) {
    auto read = store::source_stamps(run.conn, run.agent);
    if (read) {
      stamps = std::move(*read);
    } else {
      stamps_error = read.error();
    }
  }
  BatchedStore out(run.conn, run.batch);
  ParsePool pool(run.parse_workers);
  const size_t window = std::max<size_t>(1, 2 * pool.workers());
  auto parse_fn = [&run](const DiscoveredSource& source) {
    return [&run, &source] { return run.adapter.parse_source(source, run.root, run.show_titles); };
  };
  auto check = [&](size_t j) -> Ahead {
    if (stamps_error) return {Ahead::State::CheckFailed, {}, stamps_error};
    if (!run.force) {
      if (auto it = stamps.find(hashes[j]); it != stamps.end()) {
        const store::SourceStamp& stamp = it->second;
        if (stamp.unreadable) return {Ahead::State::CheckFailed, {}, stamp.unreadable};
        if (stamp.byte_size == sources[j].byte_size && stamp.mtime_ms == sources[j].mtime_ms)
          return {Ahead::State::Unchanged, {}, {}};
      }
    }
    return {Ahead::State::Parsing, pool.submit(parse_fn(sources[j])), {}, sources[j].byte_size};
  };
  uint64_t in_flight = 0;  // bytes of the files parsed ahead and not yet stored
  auto has_room = [&](size_t j) {
    const uint64_t budget = run.parse_budget_bytes;
    return in_flight == 0 || (in_flight <= budget && sources[j].byte_size <= budget - in_flight);
  };
  auto finish = [&](bool ok) {
    if (auto r = out.commit(); !r && ok) {
      fail_scan(report, r.error());
      ok = false;
    }
    report.parsed = out.committed();
    return ok;
  };

  std::deque<Ahead> ahead;
  std::unordered_set<std::string_view> seen;
  size_t next = 0;
  bool halted = false;  // a failed check ends the run at its turn: look no further
  for (size_t i = 0; i < sources.size(); ++i) {
    while (!halted && next < sources.size() && ahead.size() < window && has_room(next)) {
      Ahead a =
          seen.insert(hashes[next]).second ? check(next) : Ahead{Ahead::State::CheckAtTurn, {}, {}};
      halted = a.state == Ahead::State::CheckFailed;
      in_flight += a.bytes;
      ahead.push_back(std::move(a));
      ++next;
    }

    Ahead item = std::move(ahead.front());
    ahead.pop_front();
    in_flight -= item.bytes;
    const DiscoveredSource& source = sources[i];
    progress({SyncPhase::Parsing, run.agent, i, report.discovered});
    if (item.state == Ahead::State::CheckAtTurn) item = check(i);
    if (item.state == Ahead::State::CheckFailed) {
      fail_scan(report, *item.error);
      return finish(false);
    }
    if (item.state == Ahead::State::Unchanged) {
      ++report.unchanged;
      continue;
    }
    auto parsed = item.parse.get();
    if (!parsed) {
      fail_file(report, source, parsed.error().display());
      continue;
    }
    bool skipped = parsed->skip_reason.has_value();
    bool absorbed = absorb_parsed(run, out, source, hashes[i], *parsed);
    pool.dispose(std::move(*parsed));
    if (!absorbed) return finish(false);
    // A later copy of this path now finds the row just written.
    if (!skipped && !run.force)
      stamps[hashes[i]] = {source.byte_size, source.mtime_ms, std::nullopt};
  }
  return finish(true);
}

// From discovery on; returns when the run ends, early or not.
void sync_discovered(AgentRun& run, const SyncProgressFn& progress) {
  AgentScanReport& report = run.report;
  std::unique_ptr<adapters::AgentScan> scan = run.adapter.begin_scan(run.root);
  auto discovered = scan->discover_sources();
  if (!discovered) return fail_scan(report, discovered.error());
  const std::vector<DiscoveredSource>& sources = *discovered;
  report.discovered = sources.size();

  if (run.show_titles) run.titles = scan->session_titles();

  std::vector<std::string> hashes;
  hashes.reserve(sources.size());
  for (const auto& s : sources) hashes.push_back(adapters::source_path_hash(s.path));

  auto removed = store::remove_sources_except(run.conn, run.agent, {hashes.begin(), hashes.end()});
  if (!removed) return fail_scan(report, removed.error());
  report.removed += *removed;

  if (!store_in_order(run, sources, hashes, progress)) return;

  if (!run.gathered.kinds.empty()) {
    auto fp = store::update_fingerprint(run.conn, run.agent, report.app_version, run.gathered);
    if (!fp) return fail_scan(report, fp.error());
    report.fingerprint = std::move(*fp);
  }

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

  std::optional<std::filesystem::path> root;
  if (auto it = options.roots.find(agent); it != options.roots.end()) {
    root = it->second;
  } else {
    root = adapter.root_dir();
  }
  if (!root) return finish();
  report.root = *root;
  std::error_code ec;
  if (!std::filesystem::is_directory(*root, ec)) return finish();
  report.root_found = true;

  progress({SyncPhase::Discovering, adapter.agent(), 0, 0});
  size_t workers = options.parse_workers.value_or(default_parse_workers());
  AgentRun run{conn,          adapter,     agent,
               options.force, show_titles, report,
               *root,         workers,     options.parse_budget_bytes,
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
  SyncProgressFn notify = progress ? progress : [](const SyncProgress&) {};
  ScanConnection scan(conn);
  std::vector<AgentScanReport> reports;
  for (Agent agent : requested_agents(options)) {
    const SourceAdapter& adapter = *adapters.at(static_cast<size_t>(agent));
    reports.push_back(sync_agent(conn, adapter, agent, options, show_titles, notify));
  }
  return reports;
}

}  // namespace kestrune::sync
