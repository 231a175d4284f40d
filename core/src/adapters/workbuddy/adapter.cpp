/*
 * Connects the adapter interface to the discovery, transcript and title and group functions,
 * adding little of its own beyond the paths. Sources, titles and groups can be asked for directly,
 * where each call starts from the root alone, or through begin_scan, whose object keeps one
 * ProductDb for all three calls. Parsing a transcript stays outside the scan and takes one source
 * at a time.
 */
#include "adapters/workbuddy/adapter.hpp"

#include "adapters/workbuddy/discovery.hpp"
#include "adapters/workbuddy/titles_groups.hpp"
#include "adapters/workbuddy/transcript.hpp"
#include "platform/env.hpp"

namespace kestrune::adapters::workbuddy {
namespace {

class OneCopyScan final : public AgentScan {
 public:
  // product_ is built from root_ because `root` has already been moved from, so root_ must stay
  // declared first.
  explicit OneCopyScan(std::filesystem::path root)
      : root_(std::move(root)), product_(root_ / "workbuddy.db", "workbuddy-scan") {}
  Result<std::vector<DiscoveredSource>> discover_sources() override {
    return discover_sessions(root_, product_);
  }
  SessionTextMap session_titles() override { return workbuddy::session_titles(product_); }
  SessionTextMap session_groups() override { return workbuddy::session_groups(product_); }

 private:
  std::filesystem::path root_;
  ProductDb product_;
};

}  // namespace

std::optional<std::filesystem::path> WorkBuddyAdapter::root_dir() const {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".workbuddy";
}

std::vector<std::filesystem::path> WorkBuddyAdapter::watch_paths(
    const std::filesystem::path& root) const {
  // The -wal file is listed too because SQLite in WAL mode commits there first, and the main file
  // may stay unchanged until a checkpoint.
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

std::unique_ptr<AgentScan> WorkBuddyAdapter::begin_scan(const std::filesystem::path& root) const {
  return std::make_unique<OneCopyScan>(root);
}

}  // namespace kestrune::adapters::workbuddy
