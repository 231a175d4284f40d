/*
 * Collects the changes during one visit of the sessions and writes them after it; a session
 * matched by neither id keeps its group.
 */
#include "sync/join_groups.hpp"

#include <vector>

#include "store/session_groups.hpp"

namespace kestrune::sync {

model::Result<void> join_groups(db::Connection& conn, model::Agent agent,
                                const adapters::SessionTextMap& groups) {
  std::vector<store::GroupChange> changes;
  TRY(store::visit_session_groups(conn, agent, [&](const store::SessionGroupRow& row) {
    auto by_own = groups.find(row.session_id);
    auto by_parent = row.parent_session_id ? groups.find(*row.parent_session_id) : groups.end();
    auto winner = by_own;
    // With entries for own id "a" and parent "b", the parent's group wins because "b" is greater;
    // an own id "c" would beat it.
    if (by_parent != groups.end() && (winner == groups.end() || by_parent->first > winner->first))
      winner = by_parent;
    if (winner != groups.end() && row.group_name != winner->second)
      changes.push_back({row.id, winner->second});
  }));
  if (changes.empty()) return {};
  return store::set_session_groups(conn, changes);
}

}  // namespace kestrune::sync
