#pragma once
// How many turns a filter selects, counted in SQL without loading a turn.

#include <cstdint>

#include "db/connection.hpp"
#include "store/turn_filter.hpp"

namespace kestrune::store {

// One COUNT statement per 300 selected sessions, each repeating the kind list
// and the time window; no session selected runs none and gives 0.
model::Result<int64_t> count_turns(db::Connection& conn, const TurnFilter& f);

}  // namespace kestrune::store
