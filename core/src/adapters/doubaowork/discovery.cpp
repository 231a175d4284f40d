#include <system_error>

#include "adapters/doubaowork/adapter.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters::doubaowork {
namespace fs = std::filesystem;
namespace {

bool is_snapshot_name(const fs::path& path) {
  auto ext = platform::extension_text(path);
  return ext && *ext == "json";
}

// Entries of `dir` lie at `depth`. Links are listed but never entered, so a
// link cannot lead the walk out of the store or round in a loop; a folder that
// cannot be read is skipped with what it holds.
void walk(const fs::path& dir, int depth, std::vector<DiscoveredSource>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (is_snapshot_name(path)) {
      if (auto src = make_discovered_source(path, model::SessionKind::Main, std::nullopt))
        out.push_back(std::move(*src));
    }
    std::error_code type_ec;
    if (depth < kMaxSnapshotDepth && it->symlink_status(type_ec).type() == fs::file_type::directory)
      walk(path, depth + 1, out);
  }
}

}  // namespace

std::optional<fs::path> DoubaoWorkAdapter::root_dir() const {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library/Application Support/DoubaoWork";
}

std::vector<fs::path> DoubaoWorkAdapter::watch_paths(const fs::path& root) const {
  return {root / "coding/snapshot"};
}

Result<std::vector<DiscoveredSource>> DoubaoWorkAdapter::discover_sources(
    const fs::path& root) const {
  std::vector<DiscoveredSource> out;
  fs::path folder = root / "coding/snapshot";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  walk(folder, 1, out);
  sort_by_path(out);
  return out;
}

}  // namespace kestrune::adapters::doubaowork
