#include "store/source_writer.hpp"

#include "db/transaction.hpp"
#include "model/json_forms.hpp"
#include "platform/paths.hpp"

namespace kestrune::store {
namespace {

using model::CoreError;
using model::Result;

constexpr std::string_view kDeleteSessions =
    "DELETE FROM sessions WHERE agent = ?1 AND source_path_hash = ?2";

constexpr std::string_view kUpsertSource =
    "INSERT INTO sources (agent, path_hash, session_id, kind, byte_size, mtime_ms, event_count, "
    "first_event_ms, last_event_ms, warnings_json, app_version, parsed_at_ms)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "ON CONFLICT (agent, path_hash) DO UPDATE SET\n"
    "session_id = excluded.session_id,\n"
    "kind = excluded.kind,\n"
    "byte_size = excluded.byte_size,\n"
    "mtime_ms = excluded.mtime_ms,\n"
    "event_count = excluded.event_count,\n"
    "first_event_ms = excluded.first_event_ms,\n"
    "last_event_ms = excluded.last_event_ms,\n"
    "warnings_json = excluded.warnings_json,\n"
    "app_version = excluded.app_version,\n"
    "parsed_at_ms = excluded.parsed_at_ms";

constexpr std::string_view kInsertSession =
    "INSERT INTO sessions (agent, source_path_hash, session_id, kind, parent_session_id, "
    "started_ms, ended_ms, workspace_hash, app_version, cost, cost_unit, context_json, title)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

constexpr std::string_view kInsertTurn =
    "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, marker_ms, end_reason, "
    "model_ms, tool_ms, interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, "
    "tool_fail_count, model_error_count, input_tokens, output_tokens, cached_tokens, "
    "reasoning_tokens, cost, cost_unit, context_json, reported_ms, duration_source, split)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25)";

constexpr std::string_view kInsertStep =
    "INSERT INTO steps (turn_id, seq, at_ms, kind, bucket, duration_ms, tool, status, model, "
    "step_index, is_step_start, input_tokens, output_tokens, cached_tokens, reasoning_tokens, "
    "cost, cost_unit, has_error)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

constexpr std::string_view kInsertToolStat =
    "INSERT INTO tool_stats (turn_id, tool, calls, failures, ms) VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view kInsertModelStat =
    "INSERT INTO model_stats (turn_id, model, steps, ms, input_tokens, output_tokens, cost)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

std::optional<std::string> context_json(const std::optional<model::ContextUsage>& c) {
  if (!c) return std::nullopt;
  return model::context_usage_to_json(*c);
}

// The file's own warnings plus those of every session it holds.
std::string source_warnings_json(const model::ParsedSource& parsed) {
  model::Warnings sum = parsed.warnings;
  for (const auto& session : parsed.sessions) model::merge_counts(sum, session.warnings);
  return model::warnings_to_json(sum);
}

// The statements of one batch, taken from the connection's cache once for the
// whole batch rather than looked up again for every row.
struct WriterStatements {
  db::Statement delete_sessions, upsert_source, insert_session, insert_turn, insert_step,
      insert_tool_stat, insert_model_stat;
};

Result<WriterStatements> take_statements(db::Connection& conn) {
  return WriterStatements{
      TRY(conn.prepare_cached(kDeleteSessions)), TRY(conn.prepare_cached(kUpsertSource)),
      TRY(conn.prepare_cached(kInsertSession)),  TRY(conn.prepare_cached(kInsertTurn)),
      TRY(conn.prepare_cached(kInsertStep)),     TRY(conn.prepare_cached(kInsertToolStat)),
      TRY(conn.prepare_cached(kInsertModelStat))};
}

// The texts are borrowed: every argument outlives the statement's run.
template <typename... Args>
Result<void> run(db::Statement& stmt, const Args&... args) {
  TRY(stmt.bind_all_borrowed(args...));
  TRY(stmt.execute());
  return {};
}

Result<void> insert_step(WriterStatements& st, int64_t turn_id, const model::Step& s) {
  static const model::Usage kNoUsage;
  const model::Usage& u = s.usage ? *s.usage : kNoUsage;
  return run(st.insert_step, turn_id, s.seq, s.at_ms, model::to_text(s.kind),
             model::to_text(s.bucket), s.duration_ms, s.tool, s.status, s.model, s.step_index,
             s.is_step_start, u.input_tokens, u.output_tokens, u.cached_tokens, u.reasoning_tokens,
             u.cost, u.cost_unit, s.has_error);
}

Result<void> insert_turn(db::Connection& conn, WriterStatements& st, int64_t session_rowid,
                         const model::Turn& t) {
  const model::Usage& u = t.usage;
  TRY(run(st.insert_turn, session_rowid, t.ordinal, t.started_ms, t.ended_ms, t.marker_ms,
          t.end_reason, t.model_ms, t.tool_ms, t.interaction_ms, t.other_ms, t.step_count,
          t.steps_with_usage, t.tool_call_count, t.tool_fail_count, t.model_error_count,
          u.input_tokens, u.output_tokens, u.cached_tokens, u.reasoning_tokens, u.cost, u.cost_unit,
          context_json(t.context), t.reported_ms, model::to_text(t.duration_source),
          model::to_text(t.split)));
  int64_t turn_id = conn.last_insert_rowid();
  for (const auto& step : t.steps) {
    TRY(insert_step(st, turn_id, step));
  }
  for (const auto& [name, stat] : t.tool_stats) {
    TRY(run(st.insert_tool_stat, turn_id, name, stat.calls, stat.failures, stat.ms));
  }
  for (const auto& [name, stat] : t.model_stats) {
    TRY(run(st.insert_model_stat, turn_id, name, stat.steps, stat.ms, stat.input_tokens,
            stat.output_tokens, stat.cost));
  }
  return {};
}

Result<void> insert_session(db::Connection& conn, WriterStatements& st,
                            const model::SourceRecord& source, const model::Session& s) {
  TRY(run(st.insert_session, model::to_text(source.agent), source.path_hash, s.session_id,
          model::to_text(s.kind), s.parent_session_id, s.started_ms, s.ended_ms, s.workspace_hash,
          source.app_version, s.cost, s.cost_unit, context_json(s.context), s.title));
  int64_t session_rowid = conn.last_insert_rowid();
  for (const auto& turn : s.turns) {
    TRY(insert_turn(conn, st, session_rowid, turn));
  }
  return {};
}

Result<void> write_source(db::Connection& conn, WriterStatements& st,
                          const model::SourceRecord& source, const model::ParsedSource& parsed) {
  std::string_view agent = model::to_text(source.agent);
  TRY(run(st.delete_sessions, agent, source.path_hash));
  std::string_view session_id =
      parsed.sessions.empty() ? std::string_view() : parsed.sessions.front().session_id;
  TRY(run(st.upsert_source, agent, source.path_hash, session_id, model::to_text(source.kind),
          source.byte_size, source.mtime_ms, parsed.event_count, parsed.first_event_ms,
          parsed.last_event_ms, source_warnings_json(parsed), source.app_version,
          platform::now_ms()));
  for (const auto& session : parsed.sessions) {
    TRY(insert_session(conn, st, source, session));
  }
  return {};
}

constexpr std::string_view kSavepoint = "SAVEPOINT source_file";
constexpr std::string_view kRelease = "RELEASE source_file";
constexpr std::string_view kRollbackTo = "ROLLBACK TO source_file";

}  // namespace

struct SourceBatch::Statements : WriterStatements {};

SourceBatch::SourceBatch(db::Connection& conn, db::Transaction tx,
                         std::unique_ptr<Statements> statements)
    : conn_(&conn), tx_(std::move(tx)), statements_(std::move(statements)) {}

SourceBatch::SourceBatch(SourceBatch&&) noexcept = default;
SourceBatch::~SourceBatch() = default;

Result<SourceBatch> SourceBatch::begin(db::Connection& conn) {
  auto tx = TRY(conn.begin());
  auto statements = TRY(take_statements(conn));
  return SourceBatch(conn, std::move(tx),
                     std::make_unique<Statements>(Statements{std::move(statements)}));
}

Result<void> SourceBatch::store(const model::SourceRecord& source,
                                const model::ParsedSource& parsed) {
  if (auto r = conn_->execute(kSavepoint); !r) {
    lost_ = conn_->in_autocommit();
    return std::unexpected(r.error());
  }
  auto written = write_source(*conn_, *statements_, source, parsed);
  if (written) {
    if (auto r = conn_->execute(kRelease); !r) {
      lost_ = conn_->in_autocommit();
      return std::unexpected(r.error());
    }
    ++stored_;
    return {};
  }
  // Some errors (a full disk, an I/O error) make SQLite roll back the whole
  // transaction by itself: then the batch's earlier files went with it.
  if (conn_->in_autocommit()) {
    lost_ = true;
    return written;
  }
  // Unless the file's own rows are undone, committing would keep half a file.
  if (!conn_->execute(kRollbackTo) || !conn_->execute(kRelease)) lost_ = true;
  return written;
}

Result<void> SourceBatch::commit() {
  if (lost_) return std::unexpected(CoreError::database("the batch was rolled back"));
  auto r = tx_.commit();
  if (!r) lost_ = true;
  return r;
}

Result<void> store_parsed_source(db::Connection& conn, const model::SourceRecord& source,
                                 const model::ParsedSource& parsed) {
  auto batch = TRY(SourceBatch::begin(conn));
  TRY(batch.store(source, parsed));
  return batch.commit();
}

}  // namespace kestrune::store
