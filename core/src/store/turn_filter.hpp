#pragma once
// TurnFilter: the one selection that every question about many turns carries.
// It names agents and session kinds, optionally the n most recently changed
// main sessions, and a window on the turns' own start times.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"

namespace kestrune::store {

// Every member has an initialiser so that a filter can be written naming only
// the fields it sets.
struct TurnFilter {
  std::vector<model::Agent> agents = {};
  std::optional<int64_t> recent = {};
  std::vector<model::SessionKind> kinds = {};
  std::optional<int64_t> since_ms = {};
  std::optional<int64_t> until_ms = {};
  bool operator==(const TurnFilter&) const = default;
};

// Decodes the page's `filter` value: an object with the keys above (unknown
// keys skipped, a repeated key refused) or the same fields by position.
model::Result<TurnFilter> decode_turn_filter(json::Element v);
// The same over a whole JSON text.
model::Result<TurnFilter> decode_turn_filter_text(std::string_view text);

// An empty list stands for all three agents, in registry order.
std::vector<model::Agent> effective_agents(const TurnFilter& f);
// An empty list stands for main sessions only.
std::vector<model::SessionKind> effective_kinds(const TurnFilter& f);

// since_ms <= started_ms < until_ms, each bound only when given.
bool in_time_window(const TurnFilter& f, int64_t started_ms);

}  // namespace kestrune::store
