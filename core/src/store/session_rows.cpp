#include "store/session_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::store {
namespace {

using model::Result;

enum Col : size_t {
  kId,
  kAgent,
  kSessionId,
  kKind,
  kParentSessionId,
  kStartedMs,
  kEndedMs,
  kWorkspaceHash,
  kAppVersion,
  kMtimeMs,
  kFirstEventMs,
  kLastEventMs,
  kWarningsJson,
  kCost,
  kCostUnit,
  kContextJson,
  kTitle,
  kSourcePathHash,
  kColumnCount
};

constexpr std::array<std::string_view, kColumnCount> kColumnNames{"id",
                                                                  "agent",
                                                                  "session_id",
                                                                  "kind",
                                                                  "parent_session_id",
                                                                  "started_ms",
                                                                  "ended_ms",
                                                                  "workspace_hash",
                                                                  "app_version",
                                                                  "mtime_ms",
                                                                  "first_event_ms",
                                                                  "last_event_ms",
                                                                  "warnings_json",
                                                                  "cost",
                                                                  "cost_unit",
                                                                  "context_json",
                                                                  "title",
                                                                  "source_path_hash"};
static_assert(std::tuple_size_v<decltype(SessionRowColumns::index)> == kColumnCount);

Result<SessionRow> map_with(const db::Statement& stmt, const std::array<int, kColumnCount>& c) {
  RowReader r(stmt);
  SessionRow row;
  row.id = r.i64(c[kId]);
  row.agent = r.agent(c[kAgent], "agent");
  row.session_id = r.text(c[kSessionId]);
  row.kind = r.session_kind(c[kKind], "kind");
  row.parent_session_id = r.optional_text(c[kParentSessionId]);
  row.started_ms = r.optional_i64(c[kStartedMs]);
  row.ended_ms = r.optional_i64(c[kEndedMs]);
  row.workspace_hash = r.optional_text(c[kWorkspaceHash]);
  row.app_version = r.optional_text(c[kAppVersion]);
  row.mtime_ms = r.i64(c[kMtimeMs]);
  row.first_event_ms = r.optional_i64(c[kFirstEventMs]);
  row.last_event_ms = r.optional_i64(c[kLastEventMs]);
  row.warnings = r.warnings(c[kWarningsJson]);
  row.cost = r.optional_f64(c[kCost]);
  row.cost_unit = r.optional_text(c[kCostUnit]);
  row.context = r.context(c[kContextJson]);
  row.title = r.optional_text(c[kTitle]);
  row.source_path_hash = r.text(c[kSourcePathHash]);
  if (r.error()) return std::unexpected(*r.error());
  return row;
}

}  // namespace

constexpr std::string_view kSessionRowSelect =
    "SELECT s.id, s.agent, s.session_id, s.kind, s.parent_session_id, s.started_ms, "
    "s.ended_ms, s.workspace_hash, s.app_version, src.mtime_ms, src.first_event_ms, "
    "src.last_event_ms, src.warnings_json, s.cost, s.cost_unit, s.context_json, s.title, "
    "s.source_path_hash FROM sessions s "
    "JOIN sources src ON src.agent = s.agent AND src.path_hash = s.source_path_hash ";

std::string session_rows_sql(size_t id_count, size_t kind_count) {
  return fmt::format("{}WHERE s.id IN {} AND s.kind IN {} ORDER BY src.mtime_ms DESC, s.id DESC",
                     kSessionRowSelect, sql_placeholders(id_count), sql_placeholders(kind_count));
}

const std::string& all_session_rows_sql() {
  static const std::string sql = std::string(kSessionRowSelect);
  return sql;
}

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
    if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
    return a.id > b.id;
  });
  return rows;
}

}  // namespace kestrune::store
