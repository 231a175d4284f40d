#include "store/source_summary.hpp"

#include <string>
#include <utility>

#include "store/read_model.hpp"
#include "store/row_reader.hpp"

namespace kestrune::store {

namespace {

// What one stored agent text has in `sources`. The warnings are summed only
// for a text that is an agent's own name, the one its rows are looked up by.
struct TextTotals {
  int64_t sources = 0;
  std::optional<int64_t> last_parsed_ms;
  model::Warnings warnings;
  // Of the rows whose warnings do not read, the one first in key order.
  std::optional<std::pair<std::string, model::CoreError>> first_error;
};

bool is_own_name(std::string_view text) {
  auto agent = model::agent_from_text(text);
  return agent && model::to_text(*agent) == text;
}

// One pass over `sources`, texts in byte order (as GROUP BY agent gives them).
model::Result<std::map<std::string, TextTotals>> totals_by_text(db::Connection& conn,
                                                                bool with_warnings) {
  auto stmt = TRY(conn.prepare_cached(
      with_warnings ? "SELECT warnings_json, agent, parsed_at_ms, path_hash FROM sources"
                    : "SELECT NULL, agent, parsed_at_ms, path_hash FROM sources"));
  std::map<std::string, TextTotals> out;
  std::string last_text;
  TextTotals* totals = nullptr;
  bool own_name = false;
  TRY(stmt.for_each_row([&](db::Statement& row) -> model::Result<void> {
    auto agent = TRY(row.get_text_view(1));
    if (!totals || agent != last_text) {
      last_text = agent;
      totals = &out[last_text];
      own_name = with_warnings && is_own_name(last_text);
    }
    ++totals->sources;
    auto parsed = TRY(row.get_optional_i64(2));
    if (parsed && (!totals->last_parsed_ms || *parsed > *totals->last_parsed_ms))
      totals->last_parsed_ms = parsed;
    if (!own_name) return {};
    RowReader reader(row);
    model::Warnings w = reader.warnings(0);
    if (reader.error()) {
      auto key = TRY(row.get_text(3));
      if (!totals->first_error || key < totals->first_error->first)
        totals->first_error.emplace(std::move(key), *reader.error());
      return {};
    }
    model::merge_counts(totals->warnings, w);
    return {};
  }));
  return out;
}

model::Result<int64_t> count_for(db::Connection& conn, std::string_view sql,
                                 std::string_view agent) {
  auto stmt = TRY(conn.prepare_cached(sql));
  TRY(stmt.bind_all(agent));
  auto row = TRY(stmt.step());
  if (!row) return 0;
  return stmt.get_i64(0);
}

model::Result<std::map<model::Agent, AgentCacheSummary>> summaries_by_statements(
    db::Connection& conn) {
  auto totals = TRY(totals_by_text(conn, /*with_warnings=*/true));
  std::map<model::Agent, AgentCacheSummary> out;
  for (const auto& [text, row] : totals) {
    auto agent = model::agent_from_text(text);
    if (!agent) return std::unexpected(unknown_column_value_error("agent"));
    std::string_view name = model::to_text(*agent);
    AgentCacheSummary summary;
    summary.sources = row.sources;
    summary.last_parsed_ms = row.last_parsed_ms;
    // A whole scan of the table beats the agent index here: the index would
    // fetch every row of the agent from the table one by one.
    summary.sessions = TRY(count_for(conn,
                                     "SELECT COUNT(*) FROM (SELECT DISTINCT session_id FROM "
                                     "sessions NOT INDEXED WHERE agent = ?1)",
                                     name));
    auto turns = TRY(count_for(
        conn,
        "SELECT COUNT(*) FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE s.agent = ?1",
        name));
    summary.turns = turns;
    if (auto own = totals.find(std::string(name)); own != totals.end()) {
      if (own->second.first_error) return std::unexpected(own->second.first_error->second);
      summary.warnings = own->second.warnings;
    }
    // Texts differing only in case ("WorkBuddy", "workbuddy") name one agent;
    // the later row's summary is looked up under the same name and wins.
    out[*agent] = std::move(summary);
  }
  return out;
}

}  // namespace

model::Result<std::vector<AgentSourceSummary>> agent_source_summary(db::Connection& conn) {
  auto totals = TRY(totals_by_text(conn, /*with_warnings=*/false));
  std::vector<AgentSourceSummary> out;
  out.reserve(totals.size());
  for (auto& [text, t] : totals) out.push_back({text, t.sources, t.last_parsed_ms});
  return out;
}

model::Result<std::map<model::Agent, AgentCacheSummary>> agent_cache_summaries(
    db::Connection& conn) {
  // A read model already there keeps the summary; none is built for it.
  auto model = TRY(ReadModel::kept(conn));
  if (!model) return summaries_by_statements(conn);
  return model->cache_summaries([&] { return summaries_by_statements(conn); });
}

}  // namespace kestrune::store
