#pragma once
// The group column of the agent's sessions, read and written in bulk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"

namespace kestrune::store {

struct SessionGroupRow {
  int64_t id = 0;  // the session's rowid
  std::string session_id;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> group_name;
};

// Every session of the agent, in rowid order.
model::Result<std::vector<SessionGroupRow>> session_group_rows(db::Connection& conn,
                                                               model::Agent agent);

struct GroupChange {
  int64_t id = 0;
  std::string_view group_name;
};

// Sets each named session's group, all in one transaction.
model::Result<void> set_session_groups(db::Connection& conn,
                                       const std::vector<GroupChange>& changes);

}  // namespace kestrune::store
