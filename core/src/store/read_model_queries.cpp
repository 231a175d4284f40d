// The walks over the read model: the session rows and turns a selection
// picks, and the latencies of a turn.
#include <algorithm>

#include "store/read_model_data.hpp"
#include "store/session_selection.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::store {
namespace {

using model::Result;

bool kind_listed(std::span<const std::string_view> kinds, std::string_view kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Answers from whichever index index_turns filled: the table when turn_at_ is non-empty, else the
// sorted pairs. With no turns both are empty and each id gives kNone.
uint32_t ReadModel::Data::turn_index(int64_t id) const {
  if (!turn_at_.empty()) {
    // The lower bound is tested first, so the difference is not negative when cast. With
    // first_turn_id_ 100 and 5 entries, ids 100 to 104 pass; a gap among them holds kNone.
    if (id < first_turn_id_ || static_cast<uint64_t>(id - first_turn_id_) >= turn_at_.size())
      return kNone;
    return turn_at_[static_cast<size_t>(id - first_turn_id_)];
  }
  // Position 0 makes this the smallest pair an id can have, so the search lands on the id's entry
  // if there is one.
  auto it =
      std::lower_bound(turn_ids_.begin(), turn_ids_.end(), std::pair<int64_t, uint32_t>(id, 0));
  return it != turn_ids_.end() && it->first == id ? it->second : kNone;
}

// The session pointer and both spans point into the model's own vectors, so they hold only while
// those stay unchanged.
TurnFacts ReadModel::Data::facts(const PackedTurn& t) const {
  // The bit tells a missing value from a stored 0.
  auto present = [&](Present bit, double v) {
    return (t.present & bit) ? std::optional<double>(v) : std::nullopt;
  };
  return {.id = t.id,
          .session = &sessions_[t.session].facts,
          .started_ms = t.started_ms,
          .ended_ms = t.ended_ms,
          .has_marker = (t.present & kMarker) != 0,
          .end_reason = text(t.end_reason),
          .measures = t.measures,
          .tokens = unpack_tokens(t),
          .cost = present(kCost, t.cost),
          .cost_unit = text(t.cost_unit),
          .has_context = (t.present & kContext) != 0,
          .benchmark_label = text(t.label),
          .duration_source = t.duration_source,
          .split = t.split,
          .tools = std::span<const ToolFact>(tools_).subspan(t.tools_begin, t.tools_count),
          .models = std::span<const ModelFact>(models_).subspan(t.models_begin, t.models_count)};
}

Result<std::vector<const SessionRow*>> ReadModel::Data::session_rows(
    std::span<const int64_t> session_ids, std::span<const model::SessionKind> kinds) const {
  auto kind_texts = session_kinds_to_text(kinds);
  std::vector<uint32_t> picked;
  picked.reserve(session_ids.size());
  for (int64_t id : session_ids) {
    auto it = session_row_at_.find(id);
    if (it != session_row_at_.end()) picked.push_back(it->second);
  }
  // Positions, not ids, are sorted: rows come out in session_rows_ order whatever the order asked
  // for, and a repeated id gives one row. Positions 7, 2, 7 become 2, 7.
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<const SessionRow*> rows;
  rows.reserve(picked.size());
  for (uint32_t at : picked) {
    const SessionEntry& entry = session_rows_[at];
    // The kind is tested before the error, so an unreadable row of a kind not asked for is skipped
    // and does not fail the call.
    if (!entry.kind || !kind_listed(kind_texts, *entry.kind)) continue;
    if (!entry.row) return std::unexpected(entry.row.error());
    rows.push_back(&*entry.row);
  }
  return rows;
}

Result<void> ReadModel::Data::for_each_turn(std::span<const int64_t> session_ids,
                                            const TurnFilter& f, const FactVisitor& visit,
                                            bool with_stats) const {
  const auto kind_texts = session_kinds_to_text(effective_kinds(f));
  // A session is walked when it is selected and its kind is asked for.
  std::vector<char> walked(sessions_.size(), 0);
  for (int64_t id : session_ids) {
    auto it = session_at_.find(id);
    if (it == session_at_.end()) continue;
    const SessionSide& side = sessions_[it->second];
    walked[it->second] = side.kind && kind_listed(kind_texts, *side.kind);
  }

  // The window is a run of the start-ordered turns.
  auto first = turns_.begin();
  auto last = turns_.end();
  // Turns run newest first, so those at or after until_ms form the front and are cut off. With
  // starts 50, 40, 30, 20, until 40 and since 30, only 30 is left: since is inclusive, until
  // exclusive.
  if (f.until_ms)
    first = std::partition_point(first, last,
                                 [&](const PackedTurn& t) { return t.started_ms >= *f.until_ms; });
  // Searching from `first` leaves an empty window when since_ms is not below until_ms.
  if (f.since_ms)
    last = std::partition_point(first, last,
                                [&](const PackedTurn& t) { return t.started_ms >= *f.since_ms; });
  for (auto it = first; it != last; ++it) {
    // Skipping comes before the error checks, so a poisoned turn of an unselected session does not
    // stop the walk.
    if (!walked[it->session]) continue;
    // The row's own error comes first, as the row is read before its statistics.
    if (it->poisoned) return std::unexpected(poisoned_.at(it->id));
    if (with_stats && it->stats_poisoned) return std::unexpected(stats_poisoned_.at(it->id));
    // A visitor returning false ends the walk early, as a success.
    if (!visit(facts(*it))) return {};
  }
  return {};
}

Result<std::span<const int64_t>> ReadModel::Data::step_latencies(int64_t turn_id) const {
  const uint32_t at = turn_index(turn_id);
  // An unknown turn gives an empty span, not an error.
  if (at == kNone) return std::span<const int64_t>();
  // One unreadable latency fails the whole turn, even if others of its latencies were kept.
  if (auto error = latency_errors_.find(turn_id); error != latency_errors_.end())
    return std::unexpected(error->second);
  const PackedTurn& t = turns_[at];
  return std::span<const int64_t>(latencies_).subspan(t.latencies_begin, t.latencies_count);
}

}  // namespace kestrune::store
