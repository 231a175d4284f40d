// A DoubaoWork execution snapshot: any text gives one session or a skip
// reason, never both, and what it gives is stored and read back from a cache.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/doubaowork/adapter.hpp"
#include "store_check.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::StoreCheck cache;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  model::ParsedSource parsed = adapters::doubaowork::parse_snapshot(text, "snap");
  if (parsed.skip_reason.has_value() == (parsed.sessions.size() == 1)) std::abort();
  if (parsed.sessions.size() > 1) std::abort();
  for (const auto& s : parsed.sessions) {
    if (s.turns.size() != 1) std::abort();
    if (s.turns[0].ended_ms < s.turns[0].started_ms) std::abort();
  }
  adapters::DiscoveredSource source;
  source.path = "snap.json";
  source.byte_size = size;
  cache.check(model::Agent::DoubaoWork, source, parsed);
  return 0;
}
