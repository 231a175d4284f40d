#pragma once
// The product's groups joined into the agent's stored sessions.

#include "adapters/adapter.hpp"
#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"

namespace kestrune::sync {

// Gives every session of the agent the group of its own id or of its parent's
// id. The result is that of running, for each (id, group) in the map's order,
// "UPDATE sessions SET group_name = group WHERE agent = ? AND (session_id = id
// OR parent_session_id = id)": a row matched by two entries keeps the later
// one's group, which in an ordered map is the one of the greater id. That form
// scans every session once per group (no index leads with session_id), which
// on a home of a few thousand sessions made each rescan take tens of seconds;
// this one reads the agent's sessions once and writes only rows whose group
// changes.
model::Result<void> join_groups(db::Connection& conn, model::Agent agent,
                                const adapters::SessionTextMap& groups);

}  // namespace kestrune::sync
