/*
 * Presents a loaded TurnRow in the form the folds read, without copying its texts: they become
 * views into the row, while the statistics maps are flattened into vectors this object owns. The
 * facts point at the object's own session and vectors, so they hold only while both the row and
 * this object live.
 */
#include "store/turn_facts.hpp"

#include "model/turn_measures.hpp"

namespace kestrune::store {
namespace {

// An absent text stays absent and an empty one becomes an empty view, so the two remain distinct.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

TurnRowFacts::TurnRowFacts(const TurnRow& row) {
  const model::Turn& t = row.turn;
  session_ = {.rowid = row.session_rowid,
              .agent = row.agent,
              .kind = row.session_kind,
              .session_id = row.session_id,
              .title = view(row.session_title),
              .group = view(row.session_group)};
  // The map iterates by name, which gives the byte order TurnFacts promises.
  tools_.reserve(t.tool_stats.size());
  for (const auto& [name, s] : t.tool_stats)
    tools_.push_back({.tool = name, .calls = s.calls, .failures = s.failures, .ms = s.ms});
  models_.reserve(t.model_stats.size());
  for (const auto& [name, s] : t.model_stats)
    models_.push_back({.model = name,
                       .steps = s.steps,
                       .ms = s.ms,
                       .input_tokens = s.input_tokens,
                       .output_tokens = s.output_tokens,
                       .cost = s.cost});
  // Filled last, because the spans cover the vectors as they are now; a later push_back could move
  // the elements.
  facts_ = {.id = row.id,
            .session = &session_,
            .started_ms = t.started_ms,
            .ended_ms = t.ended_ms,
            .has_marker = t.marker_ms.has_value(),
            .end_reason = view(t.end_reason),
            .measures = t.measures,
            .tokens = model::tokens_of(t.usage),
            .cost = t.usage.cost,
            .cost_unit = view(t.usage.cost_unit),
            .has_context = t.context.has_value(),
            .context = t.context ? &*t.context : nullptr,
            .benchmark_label = view(row.benchmark_label),
            .duration_source = t.duration_source,
            .split = t.split,
            .tools = tools_,
            .models = models_};
}

}  // namespace kestrune::store
