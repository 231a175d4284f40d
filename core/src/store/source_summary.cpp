#include "store/source_summary.hpp"

#include "store/row_reader.hpp"

namespace kestrune::store {

model::Result<std::vector<AgentSourceSummary>> agent_source_summary(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached(
      "SELECT agent, COUNT(*), MAX(parsed_at_ms) FROM sources GROUP BY agent ORDER BY agent"));
  std::vector<AgentSourceSummary> out;
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto agent = TRY(stmt.get_text(0));
    auto count = TRY(stmt.get_i64(1));
    auto latest = TRY(stmt.get_optional_i64(2));
    out.push_back({std::move(agent), count, latest});
  }
  return out;
}

namespace {

model::Result<int64_t> count_for(db::Connection& conn, std::string_view sql,
                                 std::string_view agent) {
  auto stmt = TRY(conn.prepare_cached(sql));
  TRY(stmt.bind_all(agent));
  auto row = TRY(stmt.step());
  if (!row) return 0;
  return stmt.get_i64(0);
}

model::Result<model::Warnings> summed_warnings(db::Connection& conn, std::string_view agent) {
  auto stmt = TRY(conn.prepare_cached("SELECT warnings_json FROM sources WHERE agent = ?1"));
  TRY(stmt.bind_all(agent));
  model::Warnings sum;
  TRY(stmt.for_each_row([&](db::Statement& row) -> model::Result<void> {
    RowReader reader(row);
    model::Warnings w = reader.warnings(0);
    if (reader.error()) return std::unexpected(*reader.error());
    model::merge_counts(sum, w);
    return {};
  }));
  return sum;
}

}  // namespace

model::Result<std::map<model::Agent, AgentCacheSummary>> agent_cache_summaries(
    db::Connection& conn) {
  auto per_text = TRY(agent_source_summary(conn));
  std::map<model::Agent, AgentCacheSummary> out;
  for (const auto& row : per_text) {
    auto agent = model::agent_from_text(row.agent);
    if (!agent) return std::unexpected(unknown_column_value_error("agent"));
    std::string_view name = model::to_text(*agent);
    AgentCacheSummary summary;
    summary.sources = row.sources;
    summary.last_parsed_ms = row.last_parsed_ms;
    summary.sessions = TRY(count_for(
        conn, "SELECT COUNT(*) FROM (SELECT DISTINCT session_id FROM sessions WHERE agent = ?1)",
        name));
    auto turns = TRY(count_for(
        conn,
        "SELECT COUNT(*) FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE s.agent = ?1",
        name));
    summary.turns = turns;
    auto warnings = TRY(summed_warnings(conn, name));
    summary.warnings = std::move(warnings);
    // Texts differing only in case ("WorkBuddy", "workbuddy") name one agent;
    // the later row's summary is looked up under the same name and wins.
    out[*agent] = std::move(summary);
  }
  return out;
}

}  // namespace kestrune::store
