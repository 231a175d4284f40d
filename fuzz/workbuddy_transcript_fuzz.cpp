// The WorkBuddy transcript parser over arbitrary bytes: every input is one
// transcript file, read as the scan reads it. Whatever the lines hold, the
// parse succeeds with one session named after the file, counts what it cannot
// use, never keeps a non-finite number, and the cache takes what it gives.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "adapters/workbuddy/transcript.hpp"
#include "fuzz_file.hpp"
#include "json/tolerant.hpp"
#include "store_check.hpp"

using namespace kestrune;

namespace {

void check_finite(const std::optional<double>& v) {
  if (v && !std::isfinite(*v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("session-1.jsonl");
  static fuzz::StoreCheck cache;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_finite(json::number_from_text(text));

  adapters::DiscoveredSource source;
  source.path = file.write(data, size);
  source.byte_size = size;
  // Titles on for inputs of even size: both ways of reading get their share.
  auto parsed = adapters::workbuddy::parse_transcript(source, size % 2 == 0);
  if (!parsed) fuzz::fail("parse_transcript", parsed.error().display());
  if (parsed->sessions.size() != 1) std::abort();
  if (parsed->sessions.front().session_id != "session-1") std::abort();
  for (const auto& turn : parsed->sessions[0].turns) {
    check_finite(turn.usage.input_tokens);
    check_finite(turn.usage.output_tokens);
    check_finite(turn.usage.cost);
    if (turn.context) check_finite(turn.context->total_tokens);
    if (turn.measures.model_ms < 0 || turn.measures.tool_ms < 0 ||
        turn.measures.interaction_ms < 0 || turn.measures.other_ms < 0) {
      std::abort();
    }
  }
  cache.check(model::Agent::WorkBuddy, source, *parsed);
  return 0;
}
