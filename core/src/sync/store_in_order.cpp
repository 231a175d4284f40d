/*
 * Walks one agent's discovered files in order on the calling thread, taking each check and parse
 * result from the look-ahead and handing the rows to the batched store. An unchanged file is
 * counted, a file that fails alone is noted in the report, and a parsed one goes through
 * `absorb_parsed`. Each return from the loop goes through `finish`, which commits the open batch,
 * so a failure does not drop the files stored before it.
 */
#include "sync/store_in_order.hpp"

#include "sync/batched_store.hpp"
#include "sync/look_ahead.hpp"
#include "sync/parse_pool.hpp"

namespace kestrune::sync {
namespace {

using adapters::DiscoveredSource;

// What follows one file's parse: titles from the product, its structure, and
// its rows. False when a failure ends the agent's run.
bool absorb_parsed(AgentRun& run, BatchedStore& out, const DiscoveredSource& source,
                   const std::string& path_hash, model::ParsedSource& parsed) {
  for (auto& session : parsed.sessions) {
    // A title found in the file itself wins over the product's.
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

}  // namespace

bool store_in_order(AgentRun& run, const std::vector<DiscoveredSource>& sources,
                    const std::vector<std::string>& hashes, SourceCheck& checks,
                    const SyncProgressFn& progress) {
  AgentScanReport& report = run.report;
  BatchedStore out(run.conn, run.batch);
  ParsePool pool(run.parse_workers);
  auto parse_fn = [&run](const DiscoveredSource& source) -> ParsePool::ParseFn {
    return [&run, &source] { return run.adapter.parse_source(source, run.root, run.show_titles); };
  };
  LookAhead ahead(sources, hashes, checks, pool, parse_fn, run.parse_budget_bytes);
  // The count is read after the commit because it covers committed files only. If the run has
  // already failed, a commit error adds no second failure to the report.
  auto finish = [&](bool ok) {
    if (auto r = out.commit(); !r && ok) {
      fail_scan(report, r.error());
      ok = false;
    }
    report.parsed = out.committed();
    return ok;
  };

  for (size_t i = 0; i < sources.size(); ++i) {
    Ahead item = ahead.next();
    const DiscoveredSource& source = sources[i];
    progress({SyncPhase::Parsing, run.agent, i, report.discovered});
    ahead.at_turn(item, i);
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
    // Read before the value is moved into the pool, after which it can no longer be asked.
    bool skipped = parsed->skip_reason.has_value();
    bool absorbed = absorb_parsed(run, out, source, hashes[i], *parsed);
    pool.dispose(std::move(*parsed));
    if (!absorbed) return finish(false);
    // A refused file got no rows, so it is not passed on as stored.
    if (!skipped) checks.stored(hashes[i], source);
  }
  return finish(true);
}

}  // namespace kestrune::sync
