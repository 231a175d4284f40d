#include "store/session_rows.hpp"

#include <fmt/format.h>

#include "store/sql_lists.hpp"

namespace kestrune::store {

std::string session_rows_sql(size_t id_count, size_t kind_count) {
  return fmt::format(
      "SELECT s.id, s.agent, s.session_id, s.kind, s.parent_session_id, s.started_ms, "
      "s.ended_ms, s.workspace_hash, s.app_version, src.mtime_ms, src.first_event_ms, "
      "src.last_event_ms, src.warnings_json, s.cost, s.cost_unit, s.context_json, s.title, "
      "s.source_path_hash FROM sessions s "
      "JOIN sources src ON src.agent = s.agent AND src.path_hash = s.source_path_hash "
      "WHERE s.id IN {} AND s.kind IN {} ORDER BY src.mtime_ms DESC, s.id DESC",
      sql_placeholders(id_count), sql_placeholders(kind_count));
}

}  // namespace kestrune::store
