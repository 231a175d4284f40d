#pragma once
// Everything the cache knows about one turn: its row with statistics, its
// session's cost and context size, and its timeline of steps.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "db/connection.hpp"
#include "model/records.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::store {

struct SessionCost {
  double amount = 0;
  // Empty when the session stores no unit.
  std::string unit;
  bool operator==(const SessionCost&) const = default;
};

struct TurnDetail {
  // With statistics and the turn's steps, by seq and then step row id.
  TurnRow row;
  std::optional<SessionCost> session_cost;
  // The session context's total, only when present and above 0.
  std::optional<double> session_context_tokens;
  bool operator==(const TurnDetail&) const = default;
};

// Nothing when no turn has that id; that is not an error.
model::Result<std::optional<TurnDetail>> load_turn_detail(db::Connection& conn, int64_t turn_id);

// The context snapshots of the given turns, by turn id; a turn without one
// is left out. The read model keeps whether a turn has a snapshot, not the
// snapshot (snapshots are the largest part of a turn, and only a task row
// shows one, for a page of tasks), so its facts have `has_context` and no
// `context`: this reads the snapshots from the cache.
model::Result<std::unordered_map<int64_t, model::ContextUsage>> load_turn_contexts(
    db::Connection& conn, std::span<const int64_t> turn_ids);

// One row of the steps statement, read by column name.
model::Result<model::Step> map_step_row(const db::Statement& stmt);

}  // namespace kestrune::store
