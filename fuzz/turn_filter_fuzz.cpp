// The page's turn filter argument: any text must decode to a filter or to an
// error, and a decoded filter must give a usable agent and kind list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/turn_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filter = kestrune::store::decode_turn_filter_text(text);
  if (!filter) return 0;
  if (kestrune::store::effective_agents(*filter).empty()) std::abort();
  if (kestrune::store::effective_kinds(*filter).empty()) std::abort();
  (void)kestrune::store::in_time_window(*filter, 0);
  return 0;
}
