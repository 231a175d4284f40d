#include "store/schema.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "db/transaction.hpp"
#include "platform/paths.hpp"

namespace kestrune::store {
namespace {

constexpr std::array<std::string_view, 10> kOwnTables{
    "sources",     "sessions",     "turns",    "steps",      "tool_stats",
    "model_stats", "fingerprints", "settings", "benchmarks", "meta"};

// Children before parents, so that no drop trips a foreign key.
constexpr std::array<std::string_view, 10> kDropOrder{
    "model_stats", "tool_stats",   "steps",    "turns",      "sessions",
    "sources",     "fingerprints", "settings", "benchmarks", "meta"};

// Measured on a first scan of 1 GB: a quarter of the log's writes of 4 KiB
// pages and about a tenth less of the storing thread's time, with the read
// commands as fast or faster; 32 KiB and more stored more slowly again.
constexpr int kNewCachePageSize = 16384;

constexpr std::string_view kNewerVersionText = "这个数据库是更新版本的程序创建的，当前版本不打开它";

Result<int64_t> read_user_version(db::Connection& conn) {
  auto stmt = TRY(conn.prepare("PRAGMA user_version"));
  if (!TRY(stmt.step()))
    return std::unexpected(CoreError::database("PRAGMA user_version gave no row"));
  return stmt.get_i64(0);
}

Result<void> write_user_version(db::Connection& conn) {
  return conn.execute_batch(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
}

Result<std::vector<std::string>> list_user_tables(db::Connection& conn) {
  auto stmt = TRY(conn.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
  std::vector<std::string> names;
  for (;;) {
    auto row = TRY(stmt.step());
    if (!row) break;
    auto name = TRY(stmt.get_text(0));
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> retain_foreign_tables(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) {
    return std::find(kOwnTables.begin(), kOwnTables.end(), n) != kOwnTables.end();
  });
  return names;
}

Result<void> drop_store_tables(db::Connection& conn) {
  for (std::string_view table : kDropOrder) {
    TRY(conn.execute_batch(fmt::format("DROP TABLE IF EXISTS {}", table)));
  }
  return {};
}

Result<void> migrate_steps(db::Connection& conn, int64_t version) {
  if (version == 6) {
    TRY(conn.execute_batch("DELETE FROM sources;"));
  } else if (version == 5) {
    TRY(conn.execute_batch("ALTER TABLE sessions ADD COLUMN group_name TEXT;"));
    TRY(conn.execute_batch("DELETE FROM sources;"));
  } else {
    TRY(drop_store_tables(conn));
    TRY(conn.execute_batch(kSchemaBatch));
  }
  return write_user_version(conn);
}

// One transaction around the steps and the version write: a step that fails
// leaves the file at its old version with its old tables, so the next start
// tries the same migration again instead of meeting a half-migrated file.
Result<void> migrate(db::Connection& conn, int64_t version) {
  if (version == kSchemaVersion) return {};
  auto tx = TRY(conn.begin());
  TRY(migrate_steps(conn, version));
  return tx.commit();
}

// Failures here are not the open's: the setting then simply reads as off.
void ensure_default_setting(db::Connection& conn) {
  bool absent = false;
  {
    auto stmt = conn.prepare("SELECT value FROM settings WHERE key = 'show_titles'");
    if (!stmt) return;
    auto row = stmt->step();
    if (!row) return;
    absent = !*row || stmt->is_null(0);
  }
  if (absent) (void)store_show_titles(conn, true);
}

// Everything before the first write. The refusals are decided here, while the
// file is still exactly as we found it.
Result<int64_t> check_ours(db::Connection& conn, const std::filesystem::path& path) {
  auto version = TRY(read_user_version(conn));
  if (version > kSchemaVersion)
    return std::unexpected(CoreError::text(std::string(kNewerVersionText)));
  auto tables = TRY(list_user_tables(conn));
  auto foreign = retain_foreign_tables(std::move(tables));
  if (!foreign.empty()) {
    return std::unexpected(
        CoreError::text(fmt::format("{} 里有不属于本程序的表（{}），不是本程序的数据库，没有动它",
                                    platform::path_text(path), fmt::join(foreign, "、"))));
  }
  return version;
}

Result<db::Connection> open_sequence(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(folder, ec));
  }
  auto conn = TRY(db::Connection::open(path));
  TRY(conn.set_busy_timeout(5000));

  auto version = check_ours(conn, path);
  if (!version) {
    // Closing would otherwise fold a pending write-ahead log into the file.
    (void)conn.keep_wal_on_close();
    return std::unexpected(version.error());
  }

  // A new cache takes its page size before its first table (the log's mode
  // is its first write); a cache that has pages keeps its own, so this is a
  // no-op on every later open.
  if (*version == 0)
    TRY(conn.execute_batch(fmt::format("PRAGMA page_size = {}", kNewCachePageSize)));
  // An 8 MiB page cache (SQLite's own is 2 MiB) holds what a read command
  // walks on a cache of years, the sessions and the turns' key index, so a
  // repeated call reads them from memory rather than from the file again.
  for (std::string_view pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                                  "PRAGMA foreign_keys = ON", "PRAGMA cache_size = -8192"}) {
    TRY(conn.execute_batch(pragma));
  }
  TRY(migrate(conn, *version));
  return conn;
}

}  // namespace

const std::string_view kSchemaBatch = R"sql(
-- One row per file that was parsed. The path is stored as a hash.
CREATE TABLE IF NOT EXISTS sources (
  agent TEXT NOT NULL,
  path_hash TEXT NOT NULL,
  session_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  event_count INTEGER NOT NULL,
  first_event_ms INTEGER,
  last_event_ms INTEGER,
  warnings_json TEXT NOT NULL,
  app_version TEXT,
  parsed_at_ms INTEGER NOT NULL,
  PRIMARY KEY (agent, path_hash)
);

CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  agent TEXT NOT NULL,
  source_path_hash TEXT NOT NULL,
  session_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  parent_session_id TEXT,
  started_ms INTEGER,
  ended_ms INTEGER,
  workspace_hash TEXT,
  app_version TEXT,
  cost REAL,
  cost_unit TEXT,
  context_json TEXT,
  title TEXT,
  group_name TEXT,
  FOREIGN KEY (agent, source_path_hash) REFERENCES sources (agent, path_hash) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS sessions_by_source ON sessions (agent, source_path_hash);

CREATE TABLE IF NOT EXISTS turns (
  id INTEGER PRIMARY KEY,
  session_rowid INTEGER NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER NOT NULL,
  marker_ms INTEGER,
  end_reason TEXT,
  model_ms INTEGER NOT NULL,
  tool_ms INTEGER NOT NULL,
  interaction_ms INTEGER NOT NULL,
  other_ms INTEGER NOT NULL,
  step_count INTEGER NOT NULL,
  steps_with_usage INTEGER NOT NULL,
  tool_call_count INTEGER NOT NULL,
  tool_fail_count INTEGER NOT NULL,
  model_error_count INTEGER NOT NULL,
  input_tokens REAL,
  output_tokens REAL,
  cached_tokens REAL,
  reasoning_tokens REAL,
  cost REAL,
  cost_unit TEXT,
  context_json TEXT,
  reported_ms INTEGER,
  duration_source TEXT NOT NULL,
  split TEXT NOT NULL,
  UNIQUE (session_rowid, ordinal)
);
CREATE INDEX IF NOT EXISTS turns_by_start ON turns (started_ms);

CREATE TABLE IF NOT EXISTS steps (
  id INTEGER PRIMARY KEY,
  turn_id INTEGER NOT NULL REFERENCES turns (id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  at_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  bucket TEXT NOT NULL,
  duration_ms INTEGER NOT NULL,
  tool TEXT,
  status TEXT,
  model TEXT,
  step_index INTEGER NOT NULL,
  is_step_start INTEGER NOT NULL,
  input_tokens REAL,
  output_tokens REAL,
  cached_tokens REAL,
  reasoning_tokens REAL,
  cost REAL,
  cost_unit TEXT,
  has_error INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS steps_by_turn ON steps (turn_id, seq);

CREATE TABLE IF NOT EXISTS tool_stats (
  turn_id INTEGER NOT NULL REFERENCES turns (id) ON DELETE CASCADE,
  tool TEXT NOT NULL,
  calls INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  ms REAL NOT NULL,
  PRIMARY KEY (turn_id, tool)
);

CREATE TABLE IF NOT EXISTS model_stats (
  turn_id INTEGER NOT NULL REFERENCES turns (id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  steps INTEGER NOT NULL,
  ms REAL NOT NULL,
  input_tokens REAL NOT NULL,
  output_tokens REAL NOT NULL,
  cost REAL NOT NULL,
  PRIMARY KEY (turn_id, model)
);

-- What each app's data looked like when it was last read. `baseline` is
-- the structure the user acknowledged, `seen` everything ever met.
CREATE TABLE IF NOT EXISTS fingerprints (
  agent TEXT PRIMARY KEY,
  app_version TEXT,
  baseline_version TEXT,
  baseline_json TEXT NOT NULL,
  seen_json TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

-- Benchmark tags are keyed by (agent, session_id, ordinal, started_ms) so
-- they survive incremental rescans and stay unique even when multiple
-- execution snapshots share a conversation id and ordinal 0.
CREATE TABLE IF NOT EXISTS benchmarks (
  agent TEXT NOT NULL,
  session_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  label TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (agent, session_id, ordinal, started_ms)
);
CREATE INDEX IF NOT EXISTS benchmarks_by_label ON benchmarks (label);
)sql";

std::string cache_open_failure_text(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("本地数据库打不开（{}）：{}", platform::path_text(path), reason);
}

Result<db::Connection> open_cache(const std::filesystem::path& path) {
  auto conn = open_sequence(path);
  if (!conn) return model::text_error(cache_open_failure_text(path, conn.error().display()));
  ensure_default_setting(*conn);
  return std::move(*conn);
}

Result<bool> load_show_titles(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached("SELECT value FROM settings WHERE key = 'show_titles'"));
  auto row = TRY(stmt.step());
  if (!row) return false;
  auto value = TRY(stmt.get_optional_text(0));
  return value == "1" || value == "true";
}

Result<void> store_show_titles(db::Connection& conn, bool show) {
  // One transaction: a failing clear must not leave the setting off while
  // every title is still stored and shown.
  auto tx = TRY(conn.begin());
  TRY(
      conn.execute("INSERT INTO settings (key, value) VALUES ('show_titles', ?1)\n"
                   " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                   show ? "1" : "0"));
  if (!show) {
    TRY(conn.execute("UPDATE sessions SET title = NULL"));
  }
  return tx.commit();
}

Result<void> clear_cache_data(db::Connection& conn) {
  // Each statement commits by itself: a failing second one leaves the parsed
  // data gone and the fingerprints kept, which a repeat completes.
  TRY(conn.execute("DELETE FROM sources"));
  TRY(conn.execute("DELETE FROM fingerprints"));
  return {};
}

}  // namespace kestrune::store
