/*
 * Sets and removes user labels by translating a row id into the lasting key of agent, session id,
 * ordinal and start, then writing to `benchmarks` under that key. Both setters look the key up
 * first and refuse an unknown id, then let `normalize_label` decide between storing and removing.
 * `set_turn_label` ends in a single write, while `set_task_label` deletes, chooses a turn and
 * inserts within one transaction.
 */
#include "store/benchmark_labels.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/transaction.hpp"
#include "platform/clip.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kestrune::store {
namespace {

using model::CoreError;
using model::Result;

// The conflict target needs a unique index over these four columns. A second label for the same
// turn then overwrites text and time instead of adding a row. The parameters are numbered in the
// order `upsert` passes them.
constexpr std::string_view kUpsertLabel =
    "INSERT INTO benchmarks (agent, session_id, ordinal, started_ms, label, updated_at_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (agent, session_id, ordinal, started_ms) "
    "DO UPDATE SET label = excluded.label, updated_at_ms = excluded.updated_at_ms";

// Names a turn without its row id. From `find_session_key` the last two fields are placeholders
// until `set_task_label` fills them in.
struct TurnKey {
  std::string agent;
  std::string session_id;
  int64_t ordinal = 0;
  int64_t started_ms = 0;
};

// The one row of a lookup, or nothing when it gives none.
template <typename T, typename Read>
Result<std::optional<T>> first_row(db::Statement& stmt, Read&& read) {
  // Stepped once: further rows would be ignored, so the query itself must pick the row, by id or
  // with LIMIT 1.
  auto more = TRY(stmt.step());
  if (!more) return std::nullopt;
  return TRY(read(stmt));
}

Result<std::optional<TurnKey>> find_turn_key(db::Connection& conn, int64_t turn_id) {
  // The inner join leaves out a turn whose session row is missing, which the caller then reports
  // as unknown.
  auto stmt =
      TRY(conn.prepare_cached("SELECT s.agent, s.session_id, t.ordinal, t.started_ms FROM turns t "
                              "JOIN sessions s ON s.id = t.session_rowid WHERE t.id = ?1"));
  TRY(stmt.bind_all(turn_id));
  return first_row<TurnKey>(stmt, [](db::Statement& s) -> Result<TurnKey> {
    auto agent = TRY(s.get_text(0));
    auto session_id = TRY(s.get_text(1));
    auto ordinal = TRY(s.get_i64(2));
    auto started = TRY(s.get_i64(3));
    return TurnKey{std::move(agent), std::move(session_id), ordinal, started};
  });
}

// The agent and session id of a session row; ordinal and start stay 0.
Result<std::optional<TurnKey>> find_session_key(db::Connection& conn, int64_t session_rowid) {
  auto stmt = TRY(conn.prepare_cached("SELECT agent, session_id FROM sessions WHERE id = ?1"));
  TRY(stmt.bind_all(session_rowid));
  return first_row<TurnKey>(stmt, [](db::Statement& s) -> Result<TurnKey> {
    auto agent = TRY(s.get_text(0));
    auto session_id = TRY(s.get_text(1));
    return TurnKey{std::move(agent), std::move(session_id), 0, 0};
  });
}

// The ordinal and start of the session row's first turn that shows any
// activity, else of its lowest ordinal.
Result<std::optional<std::pair<int64_t, int64_t>>> choose_task_turn(db::Connection& conn,
                                                                    int64_t session_rowid) {
  // The CASE sorts active turns (0) before idle ones (1): with ordinal 1 idle and 2 and 3 active,
  // 2 wins; with all idle, 1 wins. The id settles equal ordinals.
  auto stmt = TRY(conn.prepare_cached(
      "SELECT ordinal, started_ms FROM turns WHERE session_rowid = ?1 ORDER BY CASE WHEN "
      "(model_ms + tool_ms + interaction_ms + other_ms) > 0 OR step_count > 0 OR "
      "tool_call_count > 0 OR (ended_ms - started_ms) > 0 THEN 0 ELSE 1 END, ordinal ASC, "
      "id ASC LIMIT 1"));
  TRY(stmt.bind_all(session_rowid));
  using Pair = std::pair<int64_t, int64_t>;
  return first_row<Pair>(stmt, [](db::Statement& s) -> Result<Pair> {
    auto ordinal = TRY(s.get_i64(0));
    auto started = TRY(s.get_i64(1));
    return Pair{ordinal, started};
  });
}

Result<void> upsert(db::Connection& conn, const TurnKey& key, const std::string& label,
                    const Clock& clock) {
  int64_t now = clock();
  TRY(conn.execute(kUpsertLabel, key.agent, key.session_id, key.ordinal, key.started_ms, label,
                   now));
  return {};
}

}  // namespace

const Clock& system_clock_ms() {
  static const Clock clock = [] { return platform::now_ms(); };
  return clock;
}

std::optional<std::string> normalize_label(const std::optional<std::string_view>& label) {
  if (!label) return std::nullopt;
  // clip_text needs well-formed UTF-8; JSON texts always are, other callers may not be.
  if (!platform::is_valid_utf8(*label)) {
    return platform::clip_text(platform::utf8_lossy(*label), kLabelChars);
  }
  return platform::clip_text(*label, kLabelChars);
}

Result<std::optional<std::string>> set_turn_label(db::Connection& conn, int64_t turn_id,
                                                  const std::optional<std::string_view>& label,
                                                  const Clock& clock) {
  auto key = TRY(find_turn_key(conn, turn_id));
  if (!key) return std::unexpected(CoreError::text(fmt::format("没有编号为 {} 的轮次", turn_id)));
  std::optional<std::string> normalized = normalize_label(label);
  // A label of white space alone lands here too. Deleting a label that was never set matches no
  // row and still succeeds.
  if (!normalized) {
    TRY(
        conn.execute("DELETE FROM benchmarks WHERE agent = ?1 AND session_id = ?2 AND ordinal = ?3 "
                     "AND started_ms = ?4",
                     key->agent, key->session_id, key->ordinal, key->started_ms));
    return std::nullopt;
  }
  TRY(upsert(conn, *key, *normalized, clock));
  return normalized;
}

Result<std::optional<std::string>> set_task_label(db::Connection& conn, int64_t session_rowid,
                                                  const std::optional<std::string_view>& label,
                                                  const Clock& clock) {
  // The removal, the choice and the new label stand or fall together: a task
  // that cannot be labelled keeps the labels it had.
  auto tx = TRY(conn.begin());

  auto found = TRY(find_session_key(conn, session_rowid));
  if (!found) {
    return std::unexpected(CoreError::text(fmt::format("没有编号为 {} 的任务", session_rowid)));
  }
  TurnKey key = std::move(*found);

  // Clears the labels of the whole task, so an old one on another turn cannot remain beside the
  // new one. The key's zero ordinal and start play no part here.
  TRY(conn.execute("DELETE FROM benchmarks WHERE agent = ?1 AND session_id = ?2", key.agent,
                   key.session_id));

  std::optional<std::string> normalized = normalize_label(label);
  if (normalized) {
    auto turn = TRY(choose_task_turn(conn, session_rowid));
    if (!turn) {
      // Returning here skips the commit, so the deletion above does not take hold.
      return std::unexpected(
          CoreError::text(fmt::format("任务 {} 没有可标记的对话轮次", session_rowid)));
    }
    key.ordinal = turn->first;
    key.started_ms = turn->second;
    TRY(upsert(conn, key, *normalized, clock));
  }
  // Also reached without a label, when the deletion alone is committed.
  TRY(tx.commit());
  return normalized;
}

}  // namespace kestrune::store
