#pragma once
// TurnRow: a turn as the readers give it, with the columns of its session, its
// source file and its benchmark label. Every turn reader shares one select
// list, one set of joins and one row mapping.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"
#include "store/turn_columns.hpp"
#include "store/turn_filter.hpp"

namespace kestrune::store {

struct TurnRow {
  int64_t id = 0;
  int64_t session_rowid = 0;
  std::string session_id;
  model::SessionKind session_kind = model::SessionKind::Main;
  std::optional<std::string> session_title;
  std::optional<std::string> session_group;
  std::optional<std::string> benchmark_label;
  model::Agent agent = model::Agent::WorkBuddy;
  std::optional<std::string> workspace_hash;
  int64_t source_mtime_ms = 0;
  // Steps stay empty here; the statistics are filled by load_turn_stats.
  model::Turn turn;
  bool operator==(const TurnRow&) const = default;
};

// The select list of a turn row is turn_row_select_list() (turn_columns.hpp).

// A label belongs to a turn by agent, session id, ordinal and start, never by
// row id: a rescan re-inserts the turn under a new id and the label must stay.
inline constexpr std::string_view kTurnRowJoins =
    "FROM turns t JOIN sessions s ON s.id = t.session_rowid "
    "JOIN sources src ON src.agent = s.agent AND src.path_hash = s.source_path_hash "
    "LEFT JOIN benchmarks b ON b.agent = s.agent AND b.session_id = s.session_id "
    "AND b.ordinal = t.ordinal AND b.started_ms = t.started_ms";

// The statements built on them.
// ?1: a session row id; its turns by ordinal, then id.
const std::string& turns_of_session_sql();
// ?1: a turn id.
const std::string& one_turn_sql();
// Every turn, in no particular order.
const std::string& all_turns_sql();
// Every labelled turn with its session's cost, by label, agent, newest first.
const std::string& labelled_turns_sql();

// One row of a statement built on the turn-row select list, read by column
// name; a stored enumeration text this build does not know fails the row.
model::Result<TurnRow> map_turn_row(const db::Statement& stmt);

// The positions of the turn-row columns in one statement, found once and used
// for every row it gives.
struct TurnRowColumns {
  std::array<int, kTurnColumnCount> index{};
};
model::Result<TurnRowColumns> turn_row_columns(const db::Statement& stmt);
model::Result<TurnRow> map_turn_row(const db::Statement& stmt, const TurnRowColumns& columns);

// Steps a statement whose parameters are bound and maps every row, in
// statement order.
model::Result<std::vector<TurnRow>> load_turns(db::Statement& stmt);

// Fills each row's tool and model statistics, keyed by name in byte order,
// reading 300 turns to a statement.
model::Result<void> load_turn_stats(db::Connection& conn, std::vector<TurnRow>& rows);

// The rows of the turns `ids`, in that order, by the turn-row statement; an
// id without a row is left out. Their statistics are not loaded.
model::Result<std::vector<TurnRow>> load_turn_rows(db::Connection& conn,
                                                   std::span<const int64_t> ids);

}  // namespace kestrune::store
