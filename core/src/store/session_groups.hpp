#pragma once
// The group column of the agent's sessions, read and written in bulk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"

namespace kestrune::store {

// One session's group as the cache holds it; the texts last until the
// visit returns.
struct SessionGroupRow {
  int64_t id = 0;  // the session's rowid
  std::string_view session_id;
  std::optional<std::string_view> parent_session_id;
  std::optional<std::string_view> group_name;
};

// Shows every session of the agent to `visit`, without copying its texts.
model::Result<void> visit_session_groups(db::Connection& conn, model::Agent agent,
                                         const std::function<void(const SessionGroupRow&)>& visit);

struct GroupChange {
  int64_t id = 0;
  std::string_view group_name;
};

// Sets each named session's group, all in one transaction.
model::Result<void> set_session_groups(db::Connection& conn,
                                       const std::vector<GroupChange>& changes);

}  // namespace kestrune::store
