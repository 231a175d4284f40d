#pragma once
// The WorkBuddy adapter: slot 0 of the registry.

#include "adapters/adapter.hpp"

namespace kestrune::adapters::workbuddy {

class WorkBuddyAdapter final : public SourceAdapter {
 public:
  Agent agent() const override { return Agent::WorkBuddy; }
  bool implemented() const override { return true; }
  // The home folder's ".workbuddy".
  std::optional<std::filesystem::path> root_dir() const override;
  // projects, workbuddy.db and workbuddy.db-wal under the root.
  std::vector<std::filesystem::path> watch_paths(const std::filesystem::path& root) const override;
  Result<std::vector<DiscoveredSource>> discover_sources(
      const std::filesystem::path& root) const override;
  Result<model::ParsedSource> parse_source(const DiscoveredSource& source,
                                           const std::filesystem::path& root,
                                           bool with_titles) const override;
  SessionTextMap session_titles(const std::filesystem::path& root) const override;
  SessionTextMap session_groups(const std::filesystem::path& root) const override;
  // The deleted sessions, the titles and the groups from one copy of workbuddy.db.
  std::unique_ptr<AgentScan> begin_scan(const std::filesystem::path& root) const override;
};

}  // namespace kestrune::adapters::workbuddy
