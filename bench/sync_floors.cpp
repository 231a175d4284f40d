// The floors a full WorkBuddy scan is measured against, on the files of one
// generated home:
//   list+stat  walking the projects folder and stat-ing every file
//   discover   the adapter's discovery (listing, stat, the deleted set)
//   parse      parsing every discovered file on the pool, storing nothing
//   store      storing already parsed files on one thread into a new cache,
//              as the sync stores them: in batches, with the sync's settings
//              of the connection, up to their last checkpoint
// Each prints its time; store also prints the rows it wrote per second.
//
// usage: kestrune-bench-floors --root DIR --cache FILE [--workers N]

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/registry.hpp"
#include "model/hash.hpp"
#include "platform/paths.hpp"
#include "store/schema.hpp"
#include "sync/batched_store.hpp"
#include "sync/parse_pool.hpp"
#include "sync/scan_connection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int64_t rows_of(const model::ParsedSource& p) {
  int64_t rows = 1;  // the sources row
  for (const auto& s : p.sessions) {
    rows += 1;
    for (const auto& t : s.turns)
      rows += 1 + static_cast<int64_t>(t.steps.size() + t.tool_stats.size() + t.model_stats.size());
  }
  return rows;
}

// Parses every source on the pool, at most `window` at a time, handing each
// result to `take` in discovery order.
template <typename Take>
bool parse_all(const adapters::SourceAdapter& adapter, const fs::path& root,
               const std::vector<adapters::DiscoveredSource>& sources, size_t workers, Take take) {
  sync::ParsePool pool(workers);
  const size_t window = std::max<size_t>(1, 2 * workers);
  std::deque<std::future<model::Result<model::ParsedSource>>> ahead;
  size_t next = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    while (next < sources.size() && ahead.size() < window) {
      const auto& s = sources[next++];
      ahead.push_back(
          pool.submit([&adapter, &root, &s] { return adapter.parse_source(s, root, true); }));
    }
    auto parsed = ahead.front().get();
    ahead.pop_front();
    if (!parsed) {
      std::fprintf(stderr, "parse failed: %s\n", parsed.error().display().c_str());
      return false;
    }
    if (!take(i, std::move(*parsed))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, cache;
  size_t workers = sync::default_parse_workers();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--root")
      root = argv[i + 1];
    else if (arg == "--cache")
      cache = argv[i + 1];
    else if (arg == "--workers")
      workers = std::stoul(argv[i + 1]);
  }
  if (root.empty() || cache.empty()) {
    std::fputs("usage: kestrune-bench-floors --root DIR --cache FILE [--workers N]\n", stderr);
    return 2;
  }

  auto t = Clock::now();
  size_t listed = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root / "projects", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st{};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++listed;
  }
  std::printf("%-28s %8.2f s   %zu files\n", "floor: list+stat", seconds_since(t), listed);

  const auto& adapter = adapters::adapter_for(model::Agent::WorkBuddy);
  // The reads a sync makes of the root beside the transcripts, as it makes them.
  auto scan = adapter.begin_scan(root);
  t = Clock::now();
  auto sources = scan->discover_sources();
  if (!sources) {
    std::fprintf(stderr, "discovery failed: %s\n", sources.error().display().c_str());
    return 1;
  }
  std::printf("%-28s %8.2f s   %zu sources\n", "floor: discover", seconds_since(t),
              sources->size());

  t = Clock::now();
  auto titles = scan->session_titles();
  std::printf("%-28s %8.2f s   %zu titles\n", "floor: titles", seconds_since(t), titles.size());
  t = Clock::now();
  auto groups = scan->session_groups();
  std::printf("%-28s %8.2f s   %zu groups\n", "floor: groups", seconds_since(t), groups.size());

  t = Clock::now();
  int64_t events = 0;
  if (!parse_all(adapter, root, *sources, workers, [&](size_t, model::ParsedSource p) {
        events += p.event_count;
        return true;
      }))
    return 1;
  std::printf("%-28s %8.2f s   %zu workers, %lld events\n", "floor: parse, store nothing",
              seconds_since(t), workers, static_cast<long long>(events));

  fs::remove(cache);
  auto conn = store::open_cache(cache);
  if (!conn) {
    std::fprintf(stderr, "cache: %s\n", conn.error().display().c_str());
    return 1;
  }
  double store_s = 0;
  int64_t rows = 0;
  {
    auto started = Clock::now();
    std::optional<sync::ScanConnection> settings(std::in_place, *conn);
    const sync::BatchLimits limits;
    sync::BatchedStore out(*conn, limits);
    store_s += seconds_since(started);
    if (!parse_all(adapter, root, *sources, workers, [&](size_t i, model::ParsedSource p) {
          const auto& s = (*sources)[i];
          auto record = adapters::source_record(model::Agent::WorkBuddy, s,
                                                adapters::source_path_hash(s.path), std::nullopt);
          auto started = Clock::now();
          auto stored = out.store(record, p);
          store_s += seconds_since(started);
          if (!stored) {
            std::fprintf(stderr, "store failed: %s\n", stored.error().display().c_str());
            return false;
          }
          rows += rows_of(p);
          return true;
        }))
      return 1;
    started = Clock::now();
    if (auto r = out.commit(); !r) {
      std::fprintf(stderr, "commit failed: %s\n", r.error().display().c_str());
      return 1;
    }
    settings.reset();  // the last checkpoint
    store_s += seconds_since(started);
  }
  std::printf("%-28s %8.2f s   %lld rows, %.0f rows/s\n", "floor: store, one thread", store_s,
              static_cast<long long>(rows), rows / std::max(store_s, 1e-9));
  return 0;
}
