#include "store/source_writer.hpp"

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "db/transaction.hpp"
#include "model/json_forms.hpp"
#include "platform/paths.hpp"
#include "store/step_columns.hpp"
#include "store/turn_columns.hpp"

namespace kestrune::store {
namespace {

using model::CoreError;
using model::Result;

constexpr std::string_view kDeleteSessions =
    "DELETE FROM sessions WHERE agent = ?1 AND source_path_hash = ?2";

// With the foreign-key checks off (a first load, see sync), the cascade from a
// file's earlier sessions to their rows is done here.
constexpr std::string_view kSessionsOfSource =
    "SELECT id FROM sessions WHERE agent = ?1 AND source_path_hash = ?2";
constexpr std::array<std::string_view, 4> kCascadeBySession{
    "DELETE FROM steps WHERE turn_id IN (SELECT id FROM turns WHERE session_rowid = ?1)",
    "DELETE FROM tool_stats WHERE turn_id IN (SELECT id FROM turns WHERE session_rowid = ?1)",
    "DELETE FROM model_stats WHERE turn_id IN (SELECT id FROM turns WHERE session_rowid = ?1)",
    "DELETE FROM turns WHERE session_rowid = ?1"};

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

// The many-row inserts below are OR FAIL: a row that breaks a constraint
// leaves the statement's earlier rows in, and the file's savepoint then takes
// them out with the rest of the file. With the default (ABORT) SQLite gives
// every such statement a journal of its own and copies each page the
// statement changes into it once more, even inside the file's savepoint.
// On a first load, where no foreign-key check asks for that journal, leaving
// it out took a twelfth off the storing thread's instructions.

// Turns are given their ids: the ones SQLite itself would pick, one above the
// greatest in the table when the file's rows are written, so that many turns
// can go in one statement and still be found by their steps and statistics.
const std::string& turn_insert_head() {
  static const std::string head =
      "INSERT OR FAIL INTO turns (id, session_rowid, " + turn_insert_list() + ")\nVALUES ";
  return head;
}
const int kTurnWidth = 2 + static_cast<int>(turn_insert_width());

// The step columns are those of step_columns.hpp, after the turn id.
const std::string& step_insert_head() {
  static const std::string head =
      "INSERT OR FAIL INTO steps (turn_id, " + step_column_list() + ")\nVALUES ";
  return head;
}
constexpr int kStepWidth = 1 + static_cast<int>(kStepColumns.size());

constexpr std::string_view kToolStatColumns =
    "INSERT OR FAIL INTO tool_stats (turn_id, tool, calls, failures, ms)\nVALUES ";
constexpr int kToolStatWidth = 5;

constexpr std::string_view kModelStatColumns =
    "INSERT OR FAIL INTO model_stats (turn_id, model, steps, ms, input_tokens, output_tokens, "
    "cost)\n"
    "VALUES ";
constexpr int kModelStatWidth = 7;

constexpr std::string_view kMaxTurnId = "SELECT max(id) FROM turns";
constexpr std::string_view kMaxSessionId = "SELECT max(id) FROM sessions";
constexpr std::string_view kMaxStepId = "SELECT max(id) FROM steps";
constexpr std::string_view kSourceStored =
    "SELECT EXISTS (SELECT 1 FROM sources WHERE agent = ?1 AND path_hash = ?2)";
constexpr std::string_view kUndoNewSource =
    "DELETE FROM sources WHERE agent = ?1 AND path_hash = ?2";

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

// Rows of one table written up to kMostRows at a time. One statement of many
// rows costs SQLite one statement's setup and end instead of one per row; the
// rows go in in the order given, as they would one by one. A run of rows is
// split into statements of 64, 32, ..., 1 rows, taken once per batch.
class RowsInsert {
 public:
  RowsInsert(std::string_view head, int width) : head_(head), width_(width) {}

  // bind_row(statement, first parameter, row) binds one row's values.
  template <typename BindRow>
  Result<void> run(db::Connection& conn, size_t rows, BindRow&& bind_row) {
    size_t done = 0;
    while (done < rows) {
      size_t level = 0;
      while ((kMostRows >> level) > rows - done) ++level;
      size_t count = kMostRows >> level;
      db::Statement& stmt = TRY(statement(conn, level));
      // An absent value is then left unbound: binding NULL costs SQLite as
      // much as binding a value, and a third of the values are absent.
      stmt.clear_bindings();
      for (size_t r = 0; r < count; ++r) {
        TRY(bind_row(stmt, static_cast<int>(r) * width_ + 1, done + r));
      }
      TRY(stmt.execute());
      done += count;
    }
    return {};
  }

 private:
  static constexpr size_t kMostRows = 64;
  static constexpr size_t kLevels = 7;  // 64, 32, 16, 8, 4, 2, 1

  Result<std::reference_wrapper<db::Statement>> statement(db::Connection& conn, size_t level) {
    auto& slot = statements_[level];
    if (!slot) {
      std::string row = "(?";
      for (int i = 1; i < width_; ++i) row += ", ?";
      row += ")";
      std::string sql(head_);
      for (size_t r = 0; r < (kMostRows >> level); ++r) {
        if (r) sql += ",\n";
        sql += row;
      }
      // From the connection's cache: a batch of one file (or the next batch)
      // finds them prepared.
      slot.emplace(TRY(conn.prepare_cached(sql)));
    }
    return std::ref(*slot);
  }

  std::string_view head_;
  int width_;
  std::array<std::optional<db::Statement>, kLevels> statements_;
};

// The statements of one batch, taken once for the whole batch rather than
// looked up again for every file.
struct WriterStatements {
  bool cascade_by_hand = false;
  db::Statement delete_sessions, upsert_source, insert_session, max_turn_id, max_session_id,
      max_step_id, source_stored;
  RowsInsert turns{turn_insert_head(), kTurnWidth};
  RowsInsert steps{step_insert_head(), kStepWidth};
  RowsInsert tool_stats{kToolStatColumns, kToolStatWidth};
  RowsInsert model_stats{kModelStatColumns, kModelStatWidth};
};

// The texts are borrowed: every argument outlives the statement's run.
template <typename... Args>
Result<void> run(db::Statement& stmt, const Args&... args) {
  TRY(stmt.bind_all_borrowed(args...));
  TRY(stmt.execute());
  return {};
}

// The id SQLite would give the next row of the table: one above the greatest.
Result<int64_t> next_id(db::Statement& max_id) {
  max_id.reset();
  auto row = TRY(max_id.step());
  auto greatest = row ? TRY(max_id.get_optional_i64(0)) : std::nullopt;
  max_id.reset();
  if (!greatest) return 1;
  if (*greatest == INT64_MAX)
    return std::unexpected(CoreError::database("database or disk is full"));
  return *greatest + 1;
}

Result<void> insert_turns(db::Connection& conn, WriterStatements& st, int64_t session_rowid,
                          const model::Session& s, int64_t first_turn) {
  const std::vector<model::Turn>& turns = s.turns;
  TRY(st.turns.run(conn, turns.size(), [&](db::Statement& stmt, int at, size_t i) -> Result<void> {
    const model::Turn& t = turns[i];
    TRY(stmt.bind_int64(at, first_turn + static_cast<int64_t>(i)));
    TRY(stmt.bind_int64(at + 1, session_rowid));
    int index = at + 2;
    for (const TurnColumn& c : kTurnColumns) {
      if (c.bind) TRY(c.bind(stmt, index++, t));
    }
    return {};
  }));

  // Every step, tool and model row of the session, each with its turn's id.
  std::vector<std::pair<int64_t, const model::Step*>> steps;
  std::vector<std::pair<int64_t, const model::ToolStat*>> tools;
  std::vector<std::pair<int64_t, const model::ModelStat*>> models;
  for (size_t i = 0; i < turns.size(); ++i) {
    int64_t turn_id = first_turn + static_cast<int64_t>(i);
    for (const auto& step : turns[i].steps) steps.emplace_back(turn_id, &step);
    for (const auto& entry : turns[i].tool_stats) tools.emplace_back(turn_id, &entry.second);
    for (const auto& entry : turns[i].model_stats) models.emplace_back(turn_id, &entry.second);
  }
  static const model::Usage kNoUsage;
  TRY(st.steps.run(conn, steps.size(), [&](db::Statement& stmt, int at, size_t i) -> Result<void> {
    const model::Step& s = *steps[i].second;
    const model::Usage& u = s.usage ? *s.usage : kNoUsage;
    TRY(stmt.bind_int64(at, steps[i].first));
    for (size_t k = 0; k < kStepColumns.size(); ++k)
      TRY(kStepColumns[k].bind(stmt, at + 1 + static_cast<int>(k), s, u));
    return {};
  }));
  TRY(st.tool_stats.run(conn, tools.size(), [&](db::Statement& stmt, int at, size_t i) {
    const model::ToolStat& stat = *tools[i].second;
    return stmt.bind_borrowed_from(at, tools[i].first, stat.tool, stat.calls, stat.failures,
                                   stat.ms);
  }));
  TRY(st.model_stats.run(conn, models.size(), [&](db::Statement& stmt, int at, size_t i) {
    const model::ModelStat& stat = *models[i].second;
    return stmt.bind_borrowed_from(at, models[i].first, stat.model, stat.steps, stat.ms,
                                   stat.input_tokens, stat.output_tokens, stat.cost);
  }));
  return {};
}

// What ON DELETE CASCADE does for the file's sessions when the checks are off.
Result<void> delete_session_rows(db::Connection& conn, std::string_view agent,
                                 std::string_view path_hash) {
  std::vector<int64_t> ids;
  {
    auto stmt = TRY(conn.prepare_cached(kSessionsOfSource));
    TRY(stmt.bind_all_borrowed(agent, path_hash));
    TRY(stmt.for_each_row([&](db::Statement& row) -> Result<void> {
      ids.push_back(TRY(row.get_i64(0)));
      return {};
    }));
  }
  for (int64_t id : ids) {
    for (std::string_view sql : kCascadeBySession) TRY(conn.execute(sql, id));
  }
  return {};
}

// The file's `sources` row and every row below it; its turns take ids from
// `first_turn` on.
Result<void> write_rows(WriterStatements& st, db::Connection& conn,
                        const model::SourceRecord& source, const model::ParsedSource& parsed,
                        int64_t first_turn) {
  std::string_view agent = model::to_text(source.agent);
  std::string_view session_id =
      parsed.sessions.empty() ? std::string_view() : parsed.sessions.front().session_id;
  TRY(run(st.upsert_source, agent, source.path_hash, session_id, model::to_text(source.kind),
          source.byte_size, source.mtime_ms, parsed.event_count, parsed.first_event_ms,
          parsed.last_event_ms, source_warnings_json(parsed), source.app_version,
          platform::now_ms()));
  for (const auto& s : parsed.sessions) {
    TRY(run(st.insert_session, agent, source.path_hash, s.session_id, model::to_text(s.kind),
            s.parent_session_id, s.started_ms, s.ended_ms, s.workspace_hash, source.app_version,
            s.cost, s.cost_unit, context_json(s.context), s.title));
    TRY(insert_turns(conn, st, conn.last_insert_rowid(), s, first_turn));
    first_turn += static_cast<int64_t>(s.turns.size());
  }
  return {};
}

Result<void> write_source(db::Connection& conn, WriterStatements& st,
                          const model::SourceRecord& source, const model::ParsedSource& parsed) {
  std::string_view agent = model::to_text(source.agent);
  if (st.cascade_by_hand) TRY(delete_session_rows(conn, agent, source.path_hash));
  TRY(run(st.delete_sessions, agent, source.path_hash));
  // Taken after the delete, which may have freed the greatest ids.
  int64_t first_turn = parsed.sessions.empty() ? 0 : TRY(next_id(st.max_turn_id));
  return write_rows(st, conn, source, parsed, first_turn);
}

// A file of a first load that is not in the cache yet is written without a
// savepoint: each of its rows takes an id past every row already there, so
// its rows are exactly those from its first ids on, and deleting them undoes
// the file. The savepoint copied some thirty pages per file that only a
// failure would have needed (a tenth of the storing thread).

// The first ids of a file's sessions, turns and steps.
struct FirstIds {
  int64_t session = 0, turn = 0, step = 0;
};

struct UndoByIds {
  std::string_view sql;
  int64_t FirstIds::* from;
};
constexpr std::array<UndoByIds, 5> kUndoNewFileByIds{{
    {"DELETE FROM model_stats WHERE turn_id >= ?1", &FirstIds::turn},
    {"DELETE FROM tool_stats WHERE turn_id >= ?1", &FirstIds::turn},
    {"DELETE FROM steps WHERE id >= ?1", &FirstIds::step},
    {"DELETE FROM turns WHERE id >= ?1", &FirstIds::turn},
    {"DELETE FROM sessions WHERE id >= ?1", &FirstIds::session},
}};

// Set when the file can be undone by its ids: a first load (nothing but this
// writer puts rows in, and every row of a file goes in after those before
// it), a file not stored yet in it (a path listed twice replaces its first
// copy's rows), and ids below the greatest SQLite gives in order.
Result<std::optional<FirstIds>> undoable_by_ids(WriterStatements& st,
                                                const model::SourceRecord& source) {
  if (!st.cascade_by_hand) return std::nullopt;
  TRY(st.source_stored.bind_all_borrowed(model::to_text(source.agent), source.path_hash));
  bool stored = TRY(st.source_stored.step()) && TRY(st.source_stored.get_i64(0)) != 0;
  st.source_stored.reset();
  if (stored) return std::nullopt;
  auto session = next_id(st.max_session_id);
  auto turn = next_id(st.max_turn_id);
  auto step = next_id(st.max_step_id);
  if (!session || !turn || !step) return std::nullopt;
  return FirstIds{*session, *turn, *step};
}

Result<void> undo_by_ids(db::Connection& conn, const model::SourceRecord& source,
                         const FirstIds& first) {
  for (const UndoByIds& undo : kUndoNewFileByIds) TRY(conn.execute(undo.sql, first.*undo.from));
  TRY(conn.execute(kUndoNewSource, model::to_text(source.agent), source.path_hash));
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
  auto checks = TRY(conn.prepare_cached("PRAGMA foreign_keys"));
  bool checked = TRY(checks.step()) && TRY(checks.get_i64(0)) != 0;
  auto statements = std::make_unique<Statements>(
      Statements{{!checked, TRY(conn.prepare_cached(kDeleteSessions)),
                  TRY(conn.prepare_cached(kUpsertSource)), TRY(conn.prepare_cached(kInsertSession)),
                  TRY(conn.prepare_cached(kMaxTurnId)), TRY(conn.prepare_cached(kMaxSessionId)),
                  TRY(conn.prepare_cached(kMaxStepId)), TRY(conn.prepare_cached(kSourceStored))}});
  return SourceBatch(conn, std::move(tx), std::move(statements));
}

Result<void> SourceBatch::store(const model::SourceRecord& source,
                                const model::ParsedSource& parsed) {
  auto by_ids = undoable_by_ids(*statements_, source);
  if (!by_ids) {
    lost_ = conn_->in_autocommit();
    return std::unexpected(by_ids.error());
  }
  if (*by_ids) {
    auto written = write_rows(*statements_, *conn_, source, parsed, (*by_ids)->turn);
    if (written) {
      ++stored_;
      return {};
    }
    if (conn_->in_autocommit() || !undo_by_ids(*conn_, source, **by_ids)) lost_ = true;
    return written;
  }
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
