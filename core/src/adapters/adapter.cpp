/*
 * Holds the parts that source adapters share. A path becomes a DiscoveredSource through one stat
 * call, the found sources are put in order and their paths hashed, and each hash goes with its
 * file's metadata into the record for the cache. An adapter without a begin_scan of its own gets a
 * scan that passes each read on to it.
 */
#include "adapters/adapter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "model/hash.hpp"
#include "platform/parallel.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters {
namespace {

// Refers to the adapter without owning it, so the adapter has to outlive the scan; the root is the
// scan's own copy.
class CallEachTime final : public AgentScan {
 public:
  CallEachTime(const SourceAdapter& adapter, std::filesystem::path root)
      : adapter_(adapter), root_(std::move(root)) {}
  Result<std::vector<DiscoveredSource>> discover_sources() override {
    return adapter_.discover_sources(root_);
  }
  SessionTextMap session_titles() override { return adapter_.session_titles(root_); }
  SessionTextMap session_groups() override { return adapter_.session_groups(root_); }

 private:
  const SourceAdapter& adapter_;
  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<AgentScan> SourceAdapter::begin_scan(const std::filesystem::path& root) const {
  return std::make_unique<CallEachTime>(*this, root);
}

std::optional<DiscoveredSource> make_discovered_source(
    const std::filesystem::path& path, model::SessionKind kind,
    std::optional<std::string> parent_session_id) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return DiscoveredSource{path, std::move(parent_session_id), static_cast<uint64_t>(st.st_size),
                          platform::mtime_ms(st), kind};
}

void sort_by_path(std::vector<DiscoveredSource>& sources) {
  // path's comparison splits both paths into components, which cost a first
  // scan's discovery more than listing the folders. With every separator
  // turned into a NUL byte, which no file name holds and which sorts before
  // every other byte, one comparison of the texts gives the same order.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string key = sources[i].path.native();
    // As plain text "a-b" would sort before "a/b", since '-' is the lower byte; with NUL for the
    // slash "a/b" comes first, as it does by components.
    std::replace(key.begin(), key.end(), '/', '\0');
    keys.emplace_back(std::move(key), i);
  }
  // Equal keys are decided by the index, which keeps equal paths in their order.
  std::sort(keys.begin(), keys.end());
  std::vector<DiscoveredSource> sorted;
  sorted.reserve(sources.size());
  for (const auto& entry : keys) sorted.push_back(std::move(sources[entry.second]));
  sources = std::move(sorted);
}

std::string source_path_hash(const std::filesystem::path& path) {
  return model::sha256_hex(platform::path_text(path));
}

std::vector<std::string> source_path_hashes(const std::vector<DiscoveredSource>& sources) {
  constexpr size_t kPerPiece = 256;
  std::vector<std::string> hashes(sources.size());
  // Rounded up: 600 sources make 3 pieces, the last holding 88. Each piece writes only its own
  // slots of a vector sized beforehand, so the threads need no lock.
  const size_t pieces = (sources.size() + kPerPiece - 1) / kPerPiece;
  platform::for_each_index(pieces, platform::parallel_threads(8), [&](size_t piece) {
    const size_t last = std::min(sources.size(), (piece + 1) * kPerPiece);
    for (size_t i = piece * kPerPiece; i < last; ++i) hashes[i] = source_path_hash(sources[i].path);
  });
  return hashes;
}

model::SourceRecord source_record(Agent agent, const DiscoveredSource& source,
                                  std::string path_hash, std::optional<std::string> app_version) {
  return {agent,           std::move(path_hash),  source.kind, source.byte_size,
          source.mtime_ms, std::move(app_version)};
}

}  // namespace kestrune::adapters
