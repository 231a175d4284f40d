/*
 * Builds the SQL that joins sessions to their source files and maps its rows to SessionRow. One
 * column table drives the select list, the name lookup and the field assignments, so the three
 * cannot drift apart. A caller with its own statement resolves the column positions and maps row
 * by row, while load_session_rows does the whole path: it splits the ids into chunks, binds,
 * steps, maps and merges the results into one order.
 */
#include "store/session_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::store {
namespace {

using model::Result;

// A session row's columns: each with the table ("s" sessions, "src" sources)
// and column it comes from and how it is read into the row. The select list,
// the column lookup and the mapping come from this one table.
struct SessionColumn {
  std::string_view table;
  std::string_view name;
  void (*read)(RowReader& r, int column, SessionRow& row);
};

// The expression can use only r, c and row; without captures the lambda converts to the plain
// function pointer that read holds.
#define KESTRUNE_SESSION_COLUMN(table, name, read_expr)                  \
  SessionColumn {                                                        \
    table, name, [](RowReader& r, int c, SessionRow& row) { read_expr; } \
  }

// Entries are read in this order, so when several columns of a row are bad, the earliest one here
// gives the error. A new entry also needs the array size here and in SessionRowColumns raised.
constexpr std::array<SessionColumn, 18> kColumns{{
    KESTRUNE_SESSION_COLUMN("s", "id", row.id = r.i64(c)),
    KESTRUNE_SESSION_COLUMN("s", "agent", row.agent = r.agent(c, "agent")),
    KESTRUNE_SESSION_COLUMN("s", "session_id", row.session_id = r.text(c)),
    KESTRUNE_SESSION_COLUMN("s", "kind", row.kind = r.session_kind(c, "kind")),
    KESTRUNE_SESSION_COLUMN("s", "parent_session_id", row.parent_session_id = r.optional_text(c)),
    KESTRUNE_SESSION_COLUMN("s", "started_ms", row.started_ms = r.optional_i64(c)),
    KESTRUNE_SESSION_COLUMN("s", "ended_ms", row.ended_ms = r.optional_i64(c)),
    KESTRUNE_SESSION_COLUMN("s", "workspace_hash", row.workspace_hash = r.optional_text(c)),
    KESTRUNE_SESSION_COLUMN("s", "app_version", row.app_version = r.optional_text(c)),
    KESTRUNE_SESSION_COLUMN("src", "mtime_ms", row.mtime_ms = r.i64(c)),
    KESTRUNE_SESSION_COLUMN("src", "first_event_ms", row.first_event_ms = r.optional_i64(c)),
    KESTRUNE_SESSION_COLUMN("src", "last_event_ms", row.last_event_ms = r.optional_i64(c)),
    KESTRUNE_SESSION_COLUMN("src", "warnings_json", row.warnings = r.warnings(c)),
    KESTRUNE_SESSION_COLUMN("s", "cost", row.cost = r.optional_f64(c)),
    KESTRUNE_SESSION_COLUMN("s", "cost_unit", row.cost_unit = r.optional_text(c)),
    KESTRUNE_SESSION_COLUMN("s", "context_json", row.context = r.context(c)),
    KESTRUNE_SESSION_COLUMN("s", "title", row.title = r.optional_text(c)),
    KESTRUNE_SESSION_COLUMN("s", "source_path_hash", row.source_path_hash = r.text(c)),
}};

#undef KESTRUNE_SESSION_COLUMN

constexpr size_t kColumnCount = kColumns.size();
static_assert(std::tuple_size_v<decltype(SessionRowColumns::index)> == kColumnCount);

constexpr auto kColumnNames = column_names(kColumns);

Result<SessionRow> map_with(const db::Statement& stmt, const std::array<int, kColumnCount>& c) {
  RowReader r(stmt);
  SessionRow row;
  for (size_t i = 0; i < kColumnCount; ++i) kColumns[i].read(r, c[i], row);
  // All the readers have run by now, even past a failure; this check keeps a row half filled with
  // defaults from getting out.
  TRY(r.status());
  return row;
}

// The inner join drops a session without a source row, and the sources' primary key (agent,
// path_hash) keeps a session from appearing twice. The trailing space lets a WHERE clause follow
// directly.
const std::string& session_row_select() {
  static const std::string sql =
      "SELECT " +
      column_list(kColumns,
                  [](const SessionColumn& c) { return fmt::format("{}.{}", c.table, c.name); }) +
      " FROM sessions s "
      "JOIN sources src ON src.agent = s.agent AND src.path_hash = s.source_path_hash ";
  return sql;
}

}  // namespace

std::string session_rows_sql(size_t id_count, size_t kind_count) {
  // The id placeholders come before those of the kinds, and values must be bound in that order.
  return fmt::format("{}WHERE s.id IN {} AND s.kind IN {} ORDER BY src.mtime_ms DESC, s.id DESC",
                     session_row_select(), sql_placeholders(id_count),
                     sql_placeholders(kind_count));
}

const std::string& all_session_rows_sql() {
  static const std::string sql = session_row_select();
  return sql;
}

// Looks up every column name on each call; for many rows, resolve the positions once with
// session_row_columns.
Result<SessionRow> map_session_row(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, kColumnNames));
  return map_with(stmt, columns);
}

Result<SessionRowColumns> session_row_columns(const db::Statement& stmt) {
  auto columns = TRY(resolve_columns(stmt, kColumnNames));
  return SessionRowColumns{columns};
}

Result<SessionRow> map_session_row(const db::Statement& stmt, const SessionRowColumns& columns) {
  return map_with(stmt, columns.index);
}

Result<std::vector<SessionRow>> load_session_rows(db::Connection& conn,
                                                  std::span<const int64_t> ids,
                                                  std::span<const model::SessionKind> kinds) {
  auto kind_texts = session_kinds_to_text(kinds);
  std::vector<SessionRow> rows;
  // With chunks of 300, 650 ids make statements of 300, 300 and 50, and no ids run none. An id
  // repeated within a chunk gives one row, but repeated across chunks it gives one row for each.
  for (size_t begin = 0; begin < ids.size(); begin += kIdChunk) {
    auto chunk = ids.subspan(begin, std::min(kIdChunk, ids.size() - begin));
    auto stmt = TRY(conn.prepare_cached(session_rows_sql(chunk.size(), kind_texts.size())));
    TRY(Binder(stmt).values(chunk).values(kind_texts).finish());
    auto columns = TRY(resolve_columns(stmt, kColumnNames));
    for (;;) {
      auto more = TRY(stmt.step());
      if (!more) break;
      auto row = TRY(map_with(stmt, columns));
      rows.push_back(std::move(row));
    }
  }
  // Each statement is ordered on its own; one stable sort orders them all.
  std::stable_sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) {
    // Must match the ORDER BY of session_rows_sql. Rows (mtime 500, id 7), (900, 3) and (500, 9)
    // come out as ids 3, 9, 7.
    if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
    return a.id > b.id;
  });
  return rows;
}

}  // namespace kestrune::store
