#pragma once
// DoubaoWork ("豆包工作") records each agent execution as one JSON snapshot
// under coding/snapshot. A snapshot has no event timeline: it becomes one
// session with one turn spanning the execution's own start and end.

#include "adapters/adapter.hpp"

namespace kestrune::adapters::doubaowork {

// Snapshots lie at most this many levels below coding/snapshot (a file directly
// inside it is at level 1).
inline constexpr int kMaxSnapshotDepth = 5;

class DoubaoWorkAdapter final : public SourceAdapter {
 public:
  Agent agent() const override { return Agent::DoubaoWork; }
  bool implemented() const override { return true; }
  std::optional<std::filesystem::path> root_dir() const override;
  std::vector<std::filesystem::path> watch_paths(const std::filesystem::path& root) const override;
  Result<std::vector<DiscoveredSource>> discover_sources(
      const std::filesystem::path& root) const override;
  Result<model::ParsedSource> parse_source(const DiscoveredSource& source,
                                           const std::filesystem::path& root,
                                           bool with_titles) const override;
};

// The snapshot text of one file as a ParsedSource; `stem` names the session
// when the execution has no key of its own.
model::ParsedSource parse_snapshot(std::string_view text, std::string_view stem);

}  // namespace kestrune::adapters::doubaowork
