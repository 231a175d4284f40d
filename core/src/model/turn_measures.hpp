#pragma once
// Adding one turn's measures (model::TurnMeasures, model::TokenTotals) into a
// sum: every sum over turns adds them here, in the order the turns come, the
// times and counts saturating and the tokens not. And the one rule on them
// that the readers share.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/records.hpp"
#include "model/time_math.hpp"

namespace kestrune::model {

// An optional float sum: absent until its first value, then plain (not
// saturating) additions in the order the values come.
inline void add_present(std::optional<double>& sum, const std::optional<double>& v) {
  if (v) sum = sum.value_or(0.0) + *v;
}

// Every member of TokenTotals with the turn column it is stored in, in the
// order the read model gives them their presence bits.
struct TokenField {
  std::string_view column;
  std::optional<double> TokenTotals::* member;
};
inline constexpr std::array<TokenField, 4> kTokenFields{{
    {"input_tokens", &TokenTotals::input_tokens},
    {"output_tokens", &TokenTotals::output_tokens},
    {"cached_tokens", &TokenTotals::cached_tokens},
    {"reasoning_tokens", &TokenTotals::reasoning_tokens},
}};

// Calls f with std::integral_constant<size_t, I> for each index I of
// kTokenFields, unrolled, so that the member each names is a constant: the
// read model's hot loops see the same code as if the fields were listed.
template <typename F>
constexpr void for_each_token_field(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>{}), ...);
  }(std::make_index_sequence<kTokenFields.size()>{});
}

inline void add_tokens(TokenTotals& into, const TokenTotals& add) {
  for_each_token_field([&](auto i) {
    constexpr auto m = kTokenFields[decltype(i)::value].member;
    add_present(into.*m, add.*m);
  });
}

inline TokenTotals tokens_of(const Usage& u) {
  return {.input_tokens = u.input_tokens,
          .output_tokens = u.output_tokens,
          .cached_tokens = u.cached_tokens,
          .reasoning_tokens = u.reasoning_tokens};
}

inline void add_measures(TurnMeasures& into, const TurnMeasures& add) {
  into.model_ms = sat_add(into.model_ms, add.model_ms);
  into.tool_ms = sat_add(into.tool_ms, add.tool_ms);
  into.interaction_ms = sat_add(into.interaction_ms, add.interaction_ms);
  into.other_ms = sat_add(into.other_ms, add.other_ms);
  into.step_count = sat_add(into.step_count, add.step_count);
  into.steps_with_usage = sat_add(into.steps_with_usage, add.steps_with_usage);
  into.tool_call_count = sat_add(into.tool_call_count, add.tool_call_count);
  into.tool_fail_count = sat_add(into.tool_fail_count, add.tool_fail_count);
  into.model_error_count = sat_add(into.model_error_count, add.model_error_count);
}

// A turn with no time, no step and no tool call: the task readers leave it out.
inline bool is_empty_turn(int64_t started_ms, int64_t ended_ms, const TurnMeasures& m) {
  return ended_ms == started_ms && m.step_count == 0 && m.tool_call_count == 0;
}

}  // namespace kestrune::model
