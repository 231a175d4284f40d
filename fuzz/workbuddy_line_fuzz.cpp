// One WorkBuddy transcript line through every record that a line is read as:
// the event itself, the title line, a skill call and its arguments, the model
// event of its provider data, its keys and kind label. Any text must give a
// record or an error, the same whether it is parsed in place or copied.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "adapters/record_fields.hpp"
#include "adapters/workbuddy/records.hpp"
#include "json/read.hpp"

using namespace kestrune;
using namespace kestrune::adapters::workbuddy;

namespace {

void read_skill(json::Element root) {
  static simdjson::dom::parser args_parser = json::make_record_parser();
  auto call = read_skill_call_line(root);
  if (!call || !call->arguments || !call->arguments->is_string()) return;
  (void)read_record_text(args_parser, std::string_view(*call->arguments), read_skill_args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simdjson::dom::parser parser = json::make_record_parser();
  static simdjson::dom::parser padded_parser = json::make_record_parser();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto keys_of_text = adapters::record_keys(text);
  auto root = json::parse(parser, text);

  // The transcript parsers read lines in place from a padded buffer.
  auto padded = std::make_unique<char[]>(size + simdjson::SIMDJSON_PADDING);
  if (size > 0) std::memcpy(padded.get(), data, size);
  auto in_place = json::parse_padded(padded_parser, std::string_view(padded.get(), size));
  if (root.has_value() != in_place.has_value()) std::abort();

  if (!root) {
    if (keys_of_text) std::abort();
    return 0;
  }
  auto keys = adapters::record_keys(*root);
  if (keys.has_value() != keys_of_text.has_value()) std::abort();
  if (keys && keys->size() != keys_of_text->size()) std::abort();

  auto event = read_raw_event(*root);
  if (event.has_value() != read_raw_event(*in_place).has_value()) std::abort();
  (void)read_title_line(*root);
  read_skill(*root);
  if (!event) return 0;
  (void)record_kind_label(event->type.value_or(""), event->role.value_or(""));
  if (event->provider_data) {
    auto model_event = model_event_from_provider(0, event->type == "function_call", event->call_id,
                                                 event->name, *event->provider_data);
    if (model_event.tool_calls.size() > 1) std::abort();
  }
  return 0;
}
