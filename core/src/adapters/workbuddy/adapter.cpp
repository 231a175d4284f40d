#include "adapters/workbuddy/adapter.hpp"

#include "adapters/workbuddy/discovery.hpp"
#include "adapters/workbuddy/titles_groups.hpp"
#include "adapters/workbuddy/transcript.hpp"
#include "platform/env.hpp"

namespace kestrune::adapters::workbuddy {

std::optional<std::filesystem::path> WorkBuddyAdapter::root_dir() const {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".workbuddy";
}

std::vector<std::filesystem::path> WorkBuddyAdapter::watch_paths(
    const std::filesystem::path& root) const {
  return {root / "projects", root / "workbuddy.db", root / "workbuddy.db-wal"};
}

Result<std::vector<DiscoveredSource>> WorkBuddyAdapter::discover_sources(
    const std::filesystem::path& root) const {
  return discover_sessions(root);
}

Result<model::ParsedSource> WorkBuddyAdapter::parse_source(const DiscoveredSource& source,
                                                           const std::filesystem::path& /*root*/,
                                                           bool with_titles) const {
  return parse_transcript(source, with_titles);
}

SessionTextMap WorkBuddyAdapter::session_titles(const std::filesystem::path& root) const {
  return workbuddy::session_titles(root);
}

SessionTextMap WorkBuddyAdapter::session_groups(const std::filesystem::path& root) const {
  return workbuddy::session_groups(root);
}

}  // namespace kestrune::adapters::workbuddy
