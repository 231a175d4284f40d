#include "store/session_selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "store/sql_lists.hpp"

namespace kestrune::store {
namespace {

using model::Result;

// One logical main session: an agent and the product's session id, however
// many rows and source files hold it.
struct SessionKey {
  std::string agent;
  std::string session_id;
};

// Ids in the order first met. With `recent` a row can be reached twice (a
// sub-agent row sharing its parent's session id is both a row of that pair
// and a child of it); counted twice, its turns would be counted twice.
class IdList {
 public:
  void add(int64_t id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  std::vector<int64_t> take() { return std::move(ids_); }

 private:
  std::vector<int64_t> ids_;
  std::unordered_set<int64_t> seen_;
};

Result<void> collect_ids(db::Statement& stmt, IdList& out) {
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) return {};
    auto id = TRY(stmt.get_i64(0));
    out.add(id);
  }
}

Result<std::vector<SessionKey>> recent_main_sessions(db::Connection& conn,
                                                     const std::vector<std::string_view>& agents,
                                                     int64_t recent) {
  auto stmt = TRY(conn.prepare_cached(fmt::format(
      "SELECT m.agent, m.session_id FROM sessions m JOIN sources src ON src.agent = m.agent "
      "AND src.path_hash = m.source_path_hash WHERE m.agent IN {} AND m.kind = 'main' "
      "GROUP BY m.agent, m.session_id ORDER BY MAX(src.mtime_ms) DESC, MIN(m.id) DESC LIMIT ?",
      sql_placeholders(agents.size()))));
  TRY(Binder(stmt).values(agents).value(recent).finish());
  std::vector<SessionKey> keys;
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) return keys;
    auto agent = TRY(stmt.get_text(0));
    auto session_id = TRY(stmt.get_text(1));
    keys.push_back({std::move(agent), std::move(session_id)});
  }
}

// Every row of the chosen sessions, whatever its kind: the readers' own kind
// condition keeps only the kinds asked for.
Result<void> rows_of_sessions(db::Connection& conn, const std::vector<SessionKey>& keys,
                              IdList& out) {
  for (size_t begin = 0; begin < keys.size(); begin += kPairChunk) {
    size_t end = std::min(keys.size(), begin + kPairChunk);
    std::string pairs;
    for (size_t i = begin; i < end; ++i) pairs += i == begin ? "(?, ?)" : ", (?, ?)";
    auto stmt = TRY(conn.prepare_cached(
        fmt::format("SELECT id FROM sessions WHERE (agent, session_id) IN (VALUES {})", pairs)));
    Binder binder(stmt);
    for (size_t i = begin; i < end; ++i) binder.value(keys[i].agent).value(keys[i].session_id);
    TRY(binder.finish());
    TRY(collect_ids(stmt, out));
  }
  return {};
}

// A sub-agent is matched by its parent's session id alone; its own agent need
// only be among the chosen agents.
Result<void> subagents_of_sessions(db::Connection& conn,
                                   const std::vector<std::string_view>& agents,
                                   const std::vector<SessionKey>& keys, IdList& out) {
  for (size_t begin = 0; begin < keys.size(); begin += kIdChunk) {
    size_t end = std::min(keys.size(), begin + kIdChunk);
    auto stmt = TRY(conn.prepare_cached(
        fmt::format("SELECT s.id FROM sessions s WHERE s.agent IN {} AND s.kind = 'subagent' "
                    "AND s.parent_session_id IN {}",
                    sql_placeholders(agents.size()), sql_placeholders(end - begin))));
    Binder binder(stmt);
    binder.values(agents);
    for (size_t i = begin; i < end; ++i) binder.value(keys[i].session_id);
    TRY(binder.finish());
    TRY(collect_ids(stmt, out));
  }
  return {};
}

}  // namespace

Result<std::vector<int64_t>> select_session_ids(db::Connection& conn, const TurnFilter& f) {
  auto agent_list = effective_agents(f);
  auto kind_list = effective_kinds(f);
  auto agents = agents_to_text(agent_list);
  auto kinds = session_kinds_to_text(kind_list);
  IdList ids;

  if (!f.recent) {
    // One pass over the table and a sort, in the agent index's order: the
    // index would fetch each row it finds from the table for its kind.
    auto stmt = TRY(conn.prepare_cached(
        fmt::format("SELECT s.id FROM sessions s NOT INDEXED WHERE s.agent IN {} AND s.kind IN {} "
                    "ORDER BY s.agent, s.source_path_hash, s.id",
                    sql_placeholders(agents.size()), sql_placeholders(kinds.size()))));
    TRY(Binder(stmt).values(agents).values(kinds).finish());
    TRY(collect_ids(stmt, ids));
    return ids.take();
  }

  auto keys = TRY(recent_main_sessions(conn, agents, *f.recent));
  if (keys.empty()) return std::vector<int64_t>{};
  auto has = [&](model::SessionKind k) {
    return std::find(kind_list.begin(), kind_list.end(), k) != kind_list.end();
  };
  if (has(model::SessionKind::Main)) {
    TRY(rows_of_sessions(conn, keys, ids));
  }
  if (has(model::SessionKind::Subagent)) {
    TRY(subagents_of_sessions(conn, agents, keys, ids));
  }
  return ids.take();
}

}  // namespace kestrune::store
