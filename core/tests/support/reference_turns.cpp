#include "support/reference_turns.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <vector>

#include "store/session_selection.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::reference {
namespace {

using model::Result;
using store::Binder;
using store::TurnFilter;
using store::TurnRow;

// One open chunk statement and the sort key of the row it stands on.
struct Cursor {
  db::Statement stmt;
  store::TurnRowColumns columns;
  int id_column = 0;
  int started_column = 0;
  bool has_row = false;
  int64_t started_ms = 0;
  int64_t id = 0;

  Result<void> advance() {
    auto more = TRY(stmt.step());
    has_row = more;
    if (!has_row) return {};
    auto started = TRY(stmt.get_i64(started_column));
    auto turn_id = TRY(stmt.get_i64(id_column));
    started_ms = started;
    id = turn_id;
    return {};
  }

  // Newest start first, then the larger id; an earlier cursor keeps a tie,
  // as a stable sort of the chunks' rows appended in order would.
  bool before(const Cursor& other) const {
    if (started_ms != other.started_ms) return started_ms > other.started_ms;
    return id > other.id;
  }
};

Result<Cursor> open_cursor(db::Connection& conn, const TurnFilter& f,
                           std::span<const std::string_view> kinds, std::span<const int64_t> chunk,
                           TurnReading reading) {
  auto stmt = TRY(conn.prepare_cached(turns_in_window_sql(chunk.size(), kinds.size(), f, reading)));
  Binder bind(stmt);
  bind.values(chunk).values(kinds);
  if (f.since_ms) bind.value(*f.since_ms);
  if (f.until_ms) bind.value(*f.until_ms);
  TRY(bind.finish());
  auto columns = TRY(store::turn_row_columns(stmt));
  auto id_column = TRY(stmt.column_index("id"));
  auto started_column = TRY(stmt.column_index("started_ms"));
  Cursor c{std::move(stmt), columns, id_column, started_column};
  TRY(c.advance());
  return c;
}

Cursor* next_cursor(std::vector<Cursor>& cursors) {
  Cursor* best = nullptr;
  for (Cursor& c : cursors)
    if (c.has_row && (!best || c.before(*best))) best = &c;
  return best;
}

// Hands out a batch; false when the visitor stopped.
Result<bool> hand_out(std::vector<TurnRow>& batch, const TurnRowVisitor& visit) {
  for (TurnRow& row : batch) {
    auto go_on = TRY(visit(std::move(row)));
    if (!go_on) return false;
  }
  batch.clear();
  return true;
}

}  // namespace

std::string turns_in_window_sql(size_t id_count, size_t kind_count, const TurnFilter& f,
                                TurnReading reading) {
  // The unary plus keeps the planner off the session index, so that it walks
  // the start-time index, whose order (start, then row id) is the one wanted.
  return fmt::format(
      "SELECT {} {} WHERE {}t.session_rowid IN {} AND s.kind IN {}{}{} "
      "ORDER BY t.started_ms DESC, t.id DESC",
      store::turn_row_select_list(), store::kTurnRowJoins,
      reading == TurnReading::Newest ? "+" : "", store::sql_placeholders(id_count),
      store::sql_placeholders(kind_count), f.since_ms ? " AND t.started_ms >= ?" : "",
      f.until_ms ? " AND t.started_ms < ?" : "");
}

Result<void> for_each_turn(db::Connection& conn, const TurnFilter& f, TurnStats stats,
                           const TurnRowVisitor& visit, TurnReading reading) {
  auto ids = TRY(store::select_session_ids(conn, f));
  return for_each_turn(conn, f, ids, stats, visit, reading);
}

Result<void> for_each_turn(db::Connection& conn, const TurnFilter& f,
                           std::span<const int64_t> session_ids, TurnStats stats,
                           const TurnRowVisitor& visit, TurnReading reading) {
  auto kinds = store::session_kinds_to_text(store::effective_kinds(f));
  std::vector<std::span<const int64_t>> chunks;
  for (size_t begin = 0; begin < session_ids.size(); begin += store::kIdChunk)
    chunks.push_back(
        session_ids.subspan(begin, std::min(store::kIdChunk, session_ids.size() - begin)));

  // Session by session, one statement is open at a time; otherwise all are,
  // and the newest row among them goes next.
  const bool merged = reading != TurnReading::SessionBySession;
  std::vector<Cursor> cursors;
  size_t opened = 0;
  auto open_next = [&]() -> Result<void> {
    auto c = TRY(open_cursor(conn, f, kinds, chunks[opened++], reading));
    cursors.push_back(std::move(c));
    return {};
  };
  while (opened < chunks.size() && (merged || opened == 0)) TRY(open_next());

  const size_t batch_size = stats == TurnStats::Load ? store::kIdChunk : 1;
  std::vector<TurnRow> batch;
  batch.reserve(batch_size);
  auto flush = [&]() -> Result<bool> {
    if (stats == TurnStats::Load) TRY(store::load_turn_stats(conn, batch));
    return hand_out(batch, visit);
  };
  for (;;) {
    Cursor* c = next_cursor(cursors);
    if (!c && opened < chunks.size()) {
      cursors.clear();
      TRY(open_next());
      continue;
    }
    if (!c) break;
    auto row = TRY(store::map_turn_row(c->stmt, c->columns));
    batch.push_back(std::move(row));
    TRY(c->advance());
    if (batch.size() < batch_size) continue;
    auto go_on = TRY(flush());
    if (!go_on) return {};
  }
  TRY(flush());
  return {};
}

Result<std::vector<TurnRow>> list_turns(db::Connection& conn, const TurnFilter& f) {
  std::vector<TurnRow> rows;
  TRY(for_each_turn(conn, f, TurnStats::Load, [&](TurnRow&& row) -> Result<bool> {
    rows.push_back(std::move(row));
    return true;
  }));
  return rows;
}

}  // namespace kestrune::reference
