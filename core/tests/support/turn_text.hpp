/*
 * Turns a built batch into stable text that a test can compare as one string. describe joins the
 * turns from describe_turns with the four counters from describe_builder_warnings; the counters
 * come last, without a newline, so an empty batch still gives one line. Optional parts are left
 * out when absent, so their arrival or loss shows as a changed line.
 */
#pragma once
// A turn batch as text, one line per turn, step and statistic, so that a test
// states everything it expects and a difference shows where it lies.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/turn_builder.hpp"
#include "model/enums.hpp"

namespace kestrune::test {

// An absent value prints as a dash, which keeps it apart from a measured zero.
inline std::string num(const std::optional<double>& v) {
  return v ? fmt::format("{}", *v) : "-";
}
// The unit follows the cost after a space when there is one: a cost of 0.5 in USD ends the text
// with "cost=0.5 USD".
inline std::string usage_text(const model::Usage& u) {
  return fmt::format("in={} out={} cached={} reason={} cost={}{}", num(u.input_tokens),
                     num(u.output_tokens), num(u.cached_tokens), num(u.reasoning_tokens),
                     num(u.cost), u.cost_unit ? " " + *u.cost_unit : "");
}

inline std::string describe_turns(const std::vector<model::Turn>& turns) {
  std::string s;
  for (const model::Turn& t : turns) {
    s += fmt::format("turn {} {}..{} model={} tool={} interaction={} other={} steps={}", t.ordinal,
                     t.started_ms, t.ended_ms, t.measures.model_ms, t.measures.tool_ms,
                     t.measures.interaction_ms, t.measures.other_ms, t.measures.step_count);
    s += fmt::format(" calls={} fails={} errors={} usage_steps={}", t.measures.tool_call_count,
                     t.measures.tool_fail_count, t.measures.model_error_count,
                     t.measures.steps_with_usage);
    if (t.marker_ms) s += fmt::format(" marker={}", *t.marker_ms);
    if (t.end_reason) s += fmt::format(" end={}", *t.end_reason);
    if (t.context) s += fmt::format(" context={}", num(t.context->total_tokens));
    // A turn always has a usage, so it prints only when some field differs from an empty one.
    if (t.usage != model::Usage{}) s += " " + usage_text(t.usage);
    s += "\n";
    for (const model::Step& st : t.steps) {
      s += fmt::format("  {} {}@{} {} {}ms #{}", st.seq, to_text(st.kind), st.at_ms,
                       to_text(st.bucket), st.duration_ms, st.step_index);
      if (st.is_step_start) s += " start";
      if (st.tool) s += " tool=" + *st.tool;
      if (st.status) s += " " + *st.status;
      if (st.model) s += " model=" + *st.model;
      if (st.has_error) s += " error";
      // Here presence alone counts: a step whose usage exists but holds nothing still prints its
      // dashes.
      if (st.usage) s += " " + usage_text(*st.usage);
      s += "\n";
    }
    // The printed name is the entry's own field, not the key it is filed under.
    for (const auto& [name, ts] : t.tool_stats) {
      s +=
          fmt::format("  tool {} calls={} fails={} ms={}\n", ts.tool, ts.calls, ts.failures, ts.ms);
    }
    for (const auto& [name, ms] : t.model_stats) {
      s += fmt::format("  model {} steps={} ms={} in={} out={} cost={}\n", ms.model, ms.steps,
                       ms.ms, ms.input_tokens, ms.output_tokens, ms.cost);
    }
  }
  return s;
}

// The builder's four counters.
inline std::string describe_builder_warnings(const model::Warnings& w) {
  return fmt::format("orphan_results={} orphan_models={} out_of_order={} duplicate_usage={}",
                     w.orphan_tool_results, w.orphan_model_events, w.out_of_order_events,
                     w.duplicate_usage_records);
}

// Every turn ends its last line with a newline, so the counters start a line of their own.
inline std::string describe(const adapters::TurnBatch& b) {
  return describe_turns(b.turns) + describe_builder_warnings(b.warnings);
}

}  // namespace kestrune::test
