#pragma once
// SessionRow: a selected session together with the facts of its source file,
// as the overview needs them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"

namespace kestrune::store {

struct SessionRow {
  int64_t id = 0;
  model::Agent agent = model::Agent::WorkBuddy;
  std::string session_id;
  model::SessionKind kind = model::SessionKind::Main;
  std::optional<std::string> parent_session_id;
  std::optional<int64_t> started_ms;
  std::optional<int64_t> ended_ms;
  std::optional<std::string> workspace_hash;
  std::optional<std::string> app_version;
  int64_t mtime_ms = 0;
  std::optional<int64_t> first_event_ms;
  std::optional<int64_t> last_event_ms;
  model::Warnings warnings;
  std::optional<double> cost;
  std::optional<std::string> cost_unit;
  std::optional<model::ContextUsage> context;
  std::optional<std::string> title;
  std::string source_path_hash;
  bool operator==(const SessionRow&) const = default;
};

// The session-row statement over one chunk of at most 300 session ids (bound as
// integers) and the kind texts: newest source file first, then larger id.
std::string session_rows_sql(size_t id_count, size_t kind_count);

// Every session row, in no particular order.
const std::string& all_session_rows_sql();

// One row of the session-row statement, read by column name.
model::Result<SessionRow> map_session_row(const db::Statement& stmt);

// The positions of the session-row columns in one statement, found once.
struct SessionRowColumns {
  std::array<int, 18> index{};
};
model::Result<SessionRowColumns> session_row_columns(const db::Statement& stmt);
model::Result<SessionRow> map_session_row(const db::Statement& stmt,
                                          const SessionRowColumns& columns);

// The rows of the given session ids whose kind is in the list, 300 ids to a
// statement, merged into one order: newest source file first, then larger id.
model::Result<std::vector<SessionRow>> load_session_rows(db::Connection& conn,
                                                         std::span<const int64_t> ids,
                                                         std::span<const model::SessionKind> kinds);

}  // namespace kestrune::store
