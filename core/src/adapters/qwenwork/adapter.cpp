/*
 * Routes the two kinds of source to their readers and builds the session of a standalone
 * transcript. That path runs read_transcript, then build_turns, then moves the results into one
 * session; the database path also needs the root, because it looks up project transcripts there.
 */
#include "adapters/qwenwork/adapter.hpp"

#include "adapters/qwenwork/database.hpp"
#include "adapters/qwenwork/discovery.hpp"
#include "adapters/qwenwork/transcript.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters::qwenwork {
namespace fs = std::filesystem;

std::optional<fs::path> QwenWorkAdapter::root_dir() const {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".qwenworkcn";
}

std::vector<fs::path> QwenWorkAdapter::watch_paths(const fs::path& root) const {
  return {projects_folder(root), data_folder(root)};
}

Result<std::vector<DiscoveredSource>> QwenWorkAdapter::discover_sources(
    const fs::path& root) const {
  // The qualification matters: the bare name would find this member and call itself without end.
  return qwenwork::discover_sources(root);
}

Result<model::ParsedSource> QwenWorkAdapter::parse_source(const DiscoveredSource& source,
                                                          const fs::path& root,
                                                          bool with_titles) const {
  // The title flag is not passed on here, and a transcript's session gets no title.
  if (is_transcript_name(source.path)) return parse_transcript_source(source.path);
  return parse_agents_db(source.path, root, with_titles);
}

Result<model::ParsedSource> parse_transcript_source(const fs::path& path) {
  auto transcript = TRY(read_transcript(path));
  TurnBatch batch = build_turns(transcript.events);

  model::Session session;
  session.session_id =
      transcript.session_id ? std::move(*transcript.session_id) : platform::file_stem_text(path);
  session.kind = model::SessionKind::Main;
  session.started_ms = transcript.first_event_ms;
  session.ended_ms = transcript.last_event_ms;
  session.workspace_hash = std::move(transcript.workspace_hash);
  session.turns = std::move(batch.turns);
  // The turn builder's warnings go to the session and the reader's to the source, whereas the
  // database path merges both into the session.
  session.warnings = std::move(batch.warnings);

  model::ParsedSource out;
  out.warnings = std::move(transcript.warnings);
  out.structure = std::move(transcript.structure);
  out.event_count = static_cast<int64_t>(transcript.event_count);
  out.first_event_ms = transcript.first_event_ms;
  out.last_event_ms = transcript.last_event_ms;
  out.sessions.push_back(std::move(session));
  return out;
}

}  // namespace kestrune::adapters::qwenwork
