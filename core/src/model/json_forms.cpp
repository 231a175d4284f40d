/*
 * Writes and reads the JSON of ContextUsage and Warnings, pairing a table of field names with an
 * array of pointers to the members. Writers walk both in step; readers get a field's index from
 * json::visit_record and store through the pointer at the matching place. A new member must
 * therefore enter its name table and its pointer array at the same position. Readers fill a
 * default record, so a field that is not visited keeps its default.
 */
#include "model/json_forms.hpp"

#include <array>
#include <cmath>

#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::model {
namespace {

// Same order as context_members: the members share one type, so a swap would compile and file
// values under the wrong names.
constexpr std::array<std::string_view, 6> kContextFields{
    "total_tokens", "system_prompt_tokens", "conversation_tokens",
    "tools_tokens", "mcp_tokens",           "skills_tokens"};

// Entry 0 is the map and has no pointer in counters(), so counter i is named by entry i + 1:
// skipped_lines is counter 0 and entry 1.
constexpr std::array<std::string_view, 8> kWarningsFields{
    "unknown_event_types",      "skipped_lines",
    "events_without_timestamp", "orphan_tool_results",
    "orphan_model_events",      "out_of_order_events",
    "duplicate_usage_records",  "inconsistent_reported_durations"};

// The pointers are good only while `c` lives. They are mutable for the readers' sake, so writers
// holding a const record pass a copy.
std::array<std::optional<double>*, 6> context_members(ContextUsage& c) {
  return {&c.total_tokens, &c.system_prompt_tokens, &c.conversation_tokens,
          &c.tools_tokens, &c.mcp_tokens,           &c.skills_tokens};
}

std::array<uint64_t*, 7> counters(Warnings& w) {
  return {&w.skipped_lines,
          &w.events_without_timestamp,
          &w.orphan_tool_results,
          &w.orphan_model_events,
          &w.out_of_order_events,
          &w.duplicate_usage_records,
          &w.inconsistent_reported_durations};
}

// Null reads as absent, and whole numbers are accepted beside floats. Integers beyond 2^53 round
// to a neighbouring double: 9007199254740993 becomes 9007199254740992.
Result<std::optional<double>> read_optional_f64(json::Element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return std::nullopt;
    case element_type::DOUBLE:
      return double(v);
    case element_type::INT64:
      return static_cast<double>(int64_t(v));
    case element_type::UINT64:
      return static_cast<double>(uint64_t(v));
    default:
      return text_error(json::invalid_type(v, "f64"));
  }
}

}  // namespace

json::Json context_usage_value(const ContextUsage& c) {
  ContextUsage copy = c;
  auto members = context_members(copy);
  json::Json out = json::Json::object();
  for (size_t i = 0; i < members.size(); ++i)
    out[std::string(kContextFields[i])] = json::number_or_null(*members[i]);
  return out;
}

// The text of context_usage_value, written without building it: the store
// writes one for every turn.
std::string context_usage_to_json(const ContextUsage& c) {
  ContextUsage copy = c;
  auto members = context_members(copy);
  std::string out;
  // Names and punctuation take 111 bytes, which leaves 49 for the six values; longer values just
  // make the string grow.
  out.reserve(160);
  out += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    // The names are plain ASCII without quotes or backslashes, so they need no escaping.
    out += '"';
    out += kContextFields[i];
    out += "\":";
    const std::optional<double>& v = *members[i];
    if (v) {
      json::append_float(out, *v);  // null when not finite, as number_or_null
    } else {
      out += "null";
    }
  }
  out += '}';
  return out;
}

Result<ContextUsage> context_usage_from_json(std::string_view text) {
  auto root = TRY(json::parse(json::thread_parser(), text));
  ContextUsage c;
  auto members = context_members(c);
  static constexpr json::RecordShape kShape{"ContextUsage", kContextFields, 0};
  TRY(json::visit_record(root, kShape, [&](size_t i, json::Element v) -> Result<void> {
    auto n = TRY(read_optional_f64(v));
    *members[i] = n;
    return {};
  }));
  return c;
}

json::Json warnings_value(const Warnings& w) {
  Warnings copy = w;
  json::Json out = json::Json::object();
  // An empty map is left out altogether, while the counters are written even at zero.
  if (!w.unknown_event_types.empty()) {
    json::Json map = json::Json::object();
    for (const auto& [type, n] : w.unknown_event_types) map[type] = n;
    out["unknown_event_types"] = std::move(map);
  }
  auto cs = counters(copy);
  for (size_t i = 0; i < cs.size(); ++i) out[std::string(kWarningsFields[i + 1])] = *cs[i];
  return out;
}

std::string warnings_to_json(const Warnings& w) {
  return json::dump(warnings_value(w));
}

Result<Warnings> warnings_from_json(std::string_view text) {
  auto root = TRY(json::parse(json::thread_parser(), text));
  Warnings w;
  auto cs = counters(w);
  static constexpr json::RecordShape kShape{"Warnings", kWarningsFields, 0};
  TRY(json::visit_record(root, kShape, [&](size_t i, json::Element v) -> Result<void> {
    // Index 0 is the map of counts by type; the later indexes are counters, shifted by one.
    if (i == 0) {
      if (v.type() != simdjson::dom::element_type::OBJECT)
        return text_error(json::invalid_type(v, "a map"));
      for (auto [key, count] : simdjson::dom::object(v)) {
        auto n = TRY(json::read_u64(count));
        w.unknown_event_types[std::string(key)] = n;  // a repeated type keeps its last count
      }
      return {};
    }
    auto n = TRY(json::read_u64(v));
    *cs[i - 1] = n;
    return {};
  }));
  return w;
}

void merge_counts(Warnings& into, const Warnings& add) {
  // A type new to `into` starts from zero: {a: 2} merged with {a: 1, b: 4} gives {a: 3, b: 4}.
  for (const auto& [type, n] : add.unknown_event_types) into.unknown_event_types[type] += n;
  Warnings copy = add;
  auto from = counters(copy);
  auto to = counters(into);
  for (size_t i = 0; i < to.size(); ++i) *to[i] += *from[i];
}

}  // namespace kestrune::model
