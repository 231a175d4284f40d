#pragma once
// The first step of every query over many turns: the session rows whose turns
// a filter looks at. The time window is not applied here; it concerns turns.

#include <cstdint>
#include <vector>

#include "db/connection.hpp"
#include "store/turn_filter.hpp"

namespace kestrune::store {

// The selected session row ids, each once; callers sort what they read.
model::Result<std::vector<int64_t>> select_session_ids(db::Connection& conn, const TurnFilter& f);

}  // namespace kestrune::store
