// The WorkBuddy transcript parser over arbitrary bytes: every input is one
// transcript file. Whatever the lines hold, the parse succeeds with one
// session, counts what it cannot use, and never keeps a non-finite number.

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "adapters/workbuddy/transcript.hpp"
#include "json/tolerant.hpp"

namespace {

void remove_scratch_file();

const std::string& scratch_file() {
  static const std::string path = [] {
    std::string tmpl = "/tmp/kestrune-fuzz-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    close(fd);
    return tmpl;
  }();
  // Registered once the path exists, so that it runs before the path is destroyed.
  [[maybe_unused]] static const bool removed_at_exit = std::atexit(remove_scratch_file) == 0;
  return path;
}

void remove_scratch_file() {
  unlink(scratch_file().c_str());
}

void check_finite(const std::optional<double>& v) {
  if (v && !std::isfinite(*v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_finite(kestrune::json::number_from_text(text));

  FILE* f = std::fopen(scratch_file().c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  kestrune::adapters::DiscoveredSource source;
  source.path = scratch_file();
  auto parsed = kestrune::adapters::workbuddy::parse_transcript(source, true);
  if (!parsed || parsed->sessions.size() != 1) std::abort();
  for (const auto& turn : parsed->sessions[0].turns) {
    check_finite(turn.usage.input_tokens);
    check_finite(turn.usage.output_tokens);
    check_finite(turn.usage.cost);
    if (turn.context) check_finite(turn.context->total_tokens);
    if (turn.model_ms < 0 || turn.tool_ms < 0 || turn.interaction_ms < 0 || turn.other_ms < 0) {
      std::abort();
    }
  }
  return 0;
}
