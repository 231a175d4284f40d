// A QwenWorkCN JSON-lines transcript, as a source of its own: read line by
// line, its events built into turns, then stored and read back from a cache.
// Whatever the file holds, the read must succeed (bad lines are warnings) and
// the cache must take the result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "adapters/qwenwork/adapter.hpp"
#include "fuzz_file.hpp"
#include "store_check.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile file("transcript.jsonl");
  static fuzz::StoreCheck cache;
  adapters::DiscoveredSource source;
  source.path = file.write(data, size);
  source.byte_size = size;
  auto parsed = adapters::qwenwork::parse_transcript_source(source.path);
  if (!parsed) fuzz::fail("parse_transcript_source", parsed.error().display());
  if (parsed->sessions.size() != 1) std::abort();
  cache.check(model::Agent::QwenWork, source, *parsed);
  return 0;
}
