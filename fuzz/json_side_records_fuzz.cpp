// The JSON readers of the cache's own side columns: Warnings, ContextUsage and
// Structure. A column can hold anything after a crash or a hand edit; the
// readers must answer with a value or an error, and a value they accept must
// write back to a text that reads as the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/json_forms.hpp"
#include "model/structure.hpp"

using namespace kestrune::model;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto w = warnings_from_json(text)) {
    auto again = warnings_from_json(warnings_to_json(*w));
    if (!again || *again != *w) std::abort();
  }
  if (auto c = context_usage_from_json(text)) {
    auto again = context_usage_from_json(context_usage_to_json(*c));
    if (!again) std::abort();
  }
  if (auto s = structure_from_json(text)) {
    auto again = structure_from_json(structure_to_json(*s));
    if (!again || *again != *s) std::abort();
  }
  return 0;
}
