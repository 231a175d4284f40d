#pragma once
// QwenWorkCN ("千问办公"): project transcripts under .qwenworkcn/projects and
// the agents.db database beside the home folder's application data.

#include "adapters/adapter.hpp"

namespace kestrune::adapters::qwenwork {

class QwenWorkAdapter final : public SourceAdapter {
 public:
  Agent agent() const override { return Agent::QwenWork; }
  bool implemented() const override { return true; }
  std::optional<std::filesystem::path> root_dir() const override;
  std::vector<std::filesystem::path> watch_paths(const std::filesystem::path& root) const override;
  Result<std::vector<DiscoveredSource>> discover_sources(
      const std::filesystem::path& root) const override;
  // A ".jsonl" source is a transcript of its own; any other is the database.
  Result<model::ParsedSource> parse_source(const DiscoveredSource& source,
                                           const std::filesystem::path& root,
                                           bool with_titles) const override;
};

// A transcript that is a source of its own: one session, its turns built from
// the transcript's events.
Result<model::ParsedSource> parse_transcript_source(const std::filesystem::path& path);

}  // namespace kestrune::adapters::qwenwork
