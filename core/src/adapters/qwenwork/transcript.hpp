#pragma once
// QwenWorkCN's JSON-lines session transcripts, read into the normalised event
// list that the turn builder consumes. Building turns is the caller's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/turn_builder.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::adapters::qwenwork {

struct Transcript {
  // Smallest and largest time of a "user" or "assistant" line.
  std::optional<int64_t> first_event_ms;
  std::optional<int64_t> last_event_ms;
  std::vector<TimelineEvent> events;
  // The first "sessionId" met, also when empty.
  std::optional<std::string> session_id;
  // sha256_hex of the first "cwd" met.
  std::optional<std::string> workspace_hash;
  // Only unknown_event_types, skipped_lines and events_without_timestamp.
  model::Warnings warnings;
  // Lines read as a record.
  uint64_t event_count = 0;
  model::Structure structure;
};

// Reads the whole file; an Io error naming the file when it cannot be opened
// or read. Lines that cannot be read are counted, never fatal.
model::Result<Transcript> read_transcript(const std::filesystem::path& path);

// One line into the transcript (with or without its line feed). For tests
// and for the reader itself.
void read_transcript_line(std::string_view line, Transcript& into);

}  // namespace kestrune::adapters::qwenwork
