/*
 * Decodes a turn filter from JSON and settles what its empty lists and time bounds mean. Decoding
 * leaves an empty list empty; the defaults come in only through effective_agents and
 * effective_kinds, so code that needs the real selection asks those.
 */
#include "store/turn_filter.hpp"

#include <array>
#include <string>

#include "json/variant.hpp"

namespace kestrune::store {
namespace {

using model::Result;
using simdjson::dom::element_type;

// The switch in decode_turn_filter goes by the places in this array, so a reordering here must be
// matched there.
constexpr std::array<std::string_view, 5> kFields{"agents", "recent", "kinds", "since_ms",
                                                  "until_ms"};
constexpr json::RecordShape kShape{"TurnFilter", kFields, 0};

// An explicit null reads as absent, the same as a field left out.
Result<std::optional<int64_t>> read_optional_i64(json::Element v) {
  if (v.type() == element_type::NULL_VALUE) return std::nullopt;
  auto n = TRY(json::read_i64(v));
  return n;
}

constexpr std::array<model::SessionKind, 2> kAllKinds{model::SessionKind::Main,
                                                      model::SessionKind::Subagent};

}  // namespace

Result<TurnFilter> decode_turn_filter(json::Element v) {
  TurnFilter f;
  TRY(json::visit_record(v, kShape, [&](size_t i, json::Element value) -> Result<void> {
    switch (i) {
      case 0: {
        auto agents = TRY(json::read_variants(value, model::kAllAgents));
        f.agents = std::move(agents);
        return {};
      }
      case 2: {
        auto kinds = TRY(json::read_variants(value, kAllKinds));
        f.kinds = std::move(kinds);
        return {};
      }
      default: {
        auto n = TRY(read_optional_i64(value));
        (i == 1 ? f.recent : i == 3 ? f.since_ms : f.until_ms) = n;
        return {};
      }
    }
  }));
  return f;
}

Result<TurnFilter> decode_turn_filter_text(std::string_view text) {
  // The parser owns the document that root refers to, so it must live until decoding ends; the
  // filter itself keeps only enums and numbers.
  simdjson::dom::parser parser;
  auto root = TRY(json::parse(parser, text));
  return decode_turn_filter(root);
}

std::vector<model::Agent> effective_agents(const TurnFilter& f) {
  if (!f.agents.empty()) return f.agents;
  return {model::kAllAgents.begin(), model::kAllAgents.end()};
}

std::vector<model::SessionKind> effective_kinds(const TurnFilter& f) {
  if (!f.kinds.empty()) return f.kinds;
  return {model::SessionKind::Main};
}

// As the end is exclusive, a turn started at 100 falls in the window 100 to 200 and not in 0 to
// 100.
bool in_time_window(const TurnFilter& f, int64_t started_ms) {
  if (f.since_ms && started_ms < *f.since_ms) return false;
  if (f.until_ms && started_ms >= *f.until_ms) return false;
  return true;
}

}  // namespace kestrune::store
