/*
 * Drives open_cache over database files prepared in different states and checks the connection or
 * the error that comes back, together with what is left on disk. Files are made through a raw
 * connection, stamped with a user_version and closed; open_cache then has to use, migrate, rebuild
 * or refuse them. The small query helpers turn a failed query into a value that no expectation
 * matches, so an error shows up as a failed comparison. Other tests pin the stored schema text,
 * the show_titles setting with its effect on stored titles, and the choice of the cache path.
 */
#include "store/schema.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::store {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just as an empty file does, so a caller that
// needs the file to exist has to check for non-empty bytes itself.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Opens the file without going through open_cache, so a test can build or inspect any version
// without setting off a migration. It aborts on failure because gtest's ASSERT macros cannot be
// used in a function that returns a value.
db::Connection raw_open(const fs::path& p) {
  auto conn = db::Connection::open(p);
  if (!conn) std::abort();
  return std::move(*conn);
}

// A failed ASSERT here leaves only this helper: the calling test is marked as failed but carries
// on with its next statement.
void run(db::Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << r.error().display() << "\n" << sql;
}

// Reads the first column of the first row. A failed prepare, a missing row and a failed read all
// give -999, which no test here expects, so a missing table never passes for a count of 0.
int64_t scalar(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt || !stmt->step().value_or(false)) return -999;
  return stmt->get_i64(0).value_or(-999);
}

// No row, a NULL value and a failed query all read as nullopt, so comparing the result with "0" or
// "1" also proves that the row is there.
std::optional<std::string> setting(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = 'show_titles'");
  if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
  return stmt->get_optional_text(0).value_or(std::nullopt);
}

bool has_column(db::Connection& conn, std::string_view table, std::string_view column) {
  auto stmt = conn.prepare(
      fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name = '{}'", table, column));
  return stmt->step().value_or(false) && stmt->get_i64(0).value_or(0) == 1;
}

// Parsed data of one file, a benchmark label, a fingerprint and the setting "0".
void fill(db::Connection& conn) {
  // Parents come before the rows that reference them. Most inserts give values by position and so
  // must follow the current column order, but the sessions insert names its columns, which lets it
  // work on the version 5 table that lacks group_name. The settings insert is a plain one and
  // would fail on the primary key if show_titles already had a row.
  run(conn, R"(
    INSERT INTO sources VALUES ('workbuddy','h1','s1','main',10,20,1,NULL,NULL,'{}',NULL,30);
    INSERT INTO sessions (id, agent, source_path_hash, session_id, kind)
      VALUES (1,'workbuddy','h1','s1','main');
    INSERT INTO turns VALUES (1,1,0,0,1,NULL,NULL,0,0,0,0,0,0,0,0,0,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'missing','missing');
    INSERT INTO steps VALUES (1,1,0,0,'user_prompt','other',0,NULL,NULL,NULL,0,0,NULL,NULL,NULL,NULL,NULL,NULL,0);
    INSERT INTO tool_stats VALUES (1,'read',1,0,1.0);
    INSERT INTO model_stats VALUES (1,'m',1,1.0,1.0,1.0,0.0);
    INSERT INTO benchmarks VALUES ('workbuddy','s1',0,0,'gold',1);
    INSERT INTO fingerprints VALUES ('workbuddy',NULL,NULL,'{}','{}',1);
    INSERT INTO settings VALUES ('show_titles','0');
  )");
}

// After fill the sum is 6, one row for each of the six tables. Counts are never negative, so a sum
// of 0 means that each table is empty, and a missing table pulls the sum far below zero through
// scalar's -999.
int64_t parsed_rows(db::Connection& conn) {
  int64_t n = 0;
  for (auto t : {"sources", "sessions", "turns", "steps", "tool_stats", "model_stats"})
    n += scalar(conn, fmt::format("SELECT COUNT(*) FROM {}", t));
  return n;
}

// One state of the file and the outcome expected of opening it. The refusal function is called for
// each scenario, so it must be set even when the open should succeed; it then returns an empty
// string.
struct Scenario {
  std::string name;
  std::function<void(db::Connection&)> prepare;  // on an empty file; nullptr leaves no file
  // The text after "本地数据库打不开（path）：", or empty when the open succeeds.
  std::function<std::string(const fs::path&)> refusal;
  // Runs on the connection that open_cache returned, after the version was checked; it may be
  // nullptr, as it is where the open is refused.
  std::function<void(db::Connection&)> check;
};

// The path stands in this text as well as in the prefix that the scenario test adds, so the full
// message holds it twice. Several table names are joined with "、".
std::string foreign_text(const fs::path& p, std::string_view names) {
  return fmt::format("{} 里有不属于本程序的表（{}），不是本程序的数据库，没有动它",
                     platform::path_text(p), names);
}

// The current schema is created whatever the version, so an old version is the current layout with
// a lower number unless `extra` alters it. `extra` therefore has to run after the batch, and it
// may be empty.
void at_version(db::Connection& conn, int version, std::string_view extra = {}) {
  run(conn, kSchemaBatch);
  run(conn, extra);
  run(conn, fmt::format("PRAGMA user_version = {}", version));
}

// Versions 5 and 6 are migrated, 3 and -1 rebuilt, 7 used as it is and 8 refused. The scenario
// with a table called Sources shows that table names are compared with their case, although SQLite
// itself would take that name for sources.
std::vector<Scenario> scenarios() {
  // The outcome for versions 5 and 6: parsed data is emptied, while the benchmark label, the
  // fingerprint and the user's setting from fill stay.
  auto kept_labels = [](db::Connection& c) {
    EXPECT_EQ(parsed_rows(c), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM benchmarks"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM fingerprints"), 1);
    EXPECT_EQ(setting(c), "0");
  };
  // The outcome of a rebuild: nothing from fill is left. It stored the setting as "0", so reading
  // "1" proves that the old row went and the default was written again.
  auto rebuilt = [](db::Connection& c) {
    EXPECT_EQ(parsed_rows(c), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM benchmarks"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM fingerprints"), 0);
    EXPECT_EQ(setting(c), "1");
    EXPECT_TRUE(has_column(c, "sessions", "group_name"));
    // A rebuild drops a leftover meta table, whereas a version 7 file keeps the one it has.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'meta'"), 0);
  };
  auto none = [](const fs::path&) { return std::string(); };
  return {
      {"new file", nullptr, none,
       [](db::Connection& c) {
         EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 9);
         // SQLite also makes indexes for PRIMARY KEY and UNIQUE constraints; those have a NULL sql
         // column, so the condition leaves just the four that the schema creates by name.
         EXPECT_EQ(
             scalar(c,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
             4);
         EXPECT_EQ(setting(c), "1");
         // A new cache takes the larger page, in WAL mode with NORMAL syncs.
         EXPECT_EQ(scalar(c, "PRAGMA page_size"), 16384);
         // SQLite reports NORMAL as 1. The setting belongs to the connection and is not stored in
         // the file, so it has to be read from the connection that open_cache returned.
         EXPECT_EQ(scalar(c, "PRAGMA synchronous"), 1);
         auto mode = c.prepare("PRAGMA journal_mode");
         ASSERT_TRUE(mode && mode->step().value_or(false));
         EXPECT_EQ(mode->get_text(0).value_or(""), "wal");
       }},
      {"version 8 refused",
       [](db::Connection& c) {
         // The tables are the current ones, so the version number alone must cause the refusal.
         at_version(c, 8);
         fill(c);
       },
       [](const fs::path&) {
         return std::string("这个数据库是更新版本的程序创建的，当前版本不打开它");
       },
       nullptr},
      {"one foreign table", [](db::Connection& c) { at_version(c, 7, "CREATE TABLE extra (x);"); },
       [](const fs::path& p) { return foreign_text(p, "extra"); }, nullptr},
      {"two foreign tables, old version",
       [](db::Connection& c) {
         // Version 3 would otherwise be rebuilt, so this shows that foreign tables are refused
         // before anything is dropped, and that one message names them both.
         at_version(c, 3, "CREATE TABLE extra (x); CREATE TABLE more (y);");
       },
       [](const fs::path& p) { return foreign_text(p, "extra、more"); }, nullptr},
      {"Sources is foreign", [](db::Connection& c) { run(c, "CREATE TABLE Sources (x);"); },
       [](const fs::path& p) { return foreign_text(p, "Sources"); }, nullptr},
      {"meta tolerated", [](db::Connection& c) { at_version(c, 7, "CREATE TABLE meta (k, v);"); },
       none, [](db::Connection& c) { EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM meta"), 0); }},
      {"version 7 used unchanged",
       [](db::Connection& c) {
         at_version(c, 7);
         fill(c);
       },
       none,
       [](db::Connection& c) {
         EXPECT_EQ(parsed_rows(c), 6);
         // The default is "1", so a "0" here shows that opening did not write over the stored
         // choice.
         EXPECT_EQ(setting(c), "0");
         // An existing cache keeps the page size it was made with.
         EXPECT_EQ(scalar(c, "PRAGMA page_size"), 4096);
       }},
      {"version 6 emptied",
       [](db::Connection& c) {
         at_version(c, 6);
         fill(c);
       },
       none, kept_labels},
      {"version 5 gains group_name and is emptied",
       [](db::Connection& c) {
         // Dropping the column after the batch gives the table the shape that the migration has to
         // extend; with the column in place, its ALTER would meet a duplicate name.
         at_version(c, 5, "ALTER TABLE sessions DROP COLUMN group_name;");
         fill(c);
       },
       none,
       [&](db::Connection& c) {
         EXPECT_TRUE(has_column(c, "sessions", "group_name"));
         kept_labels(c);
       }},
      {"version 3 rebuilt",
       [](db::Connection& c) {
         at_version(c, 3, "CREATE TABLE meta (k);");
         fill(c);
       },
       none,
       [&](db::Connection& c) {
         rebuilt(c);
         // The rebuild happens inside the existing file: one deleted and made anew would report
         // 16384, as the new file does.
         EXPECT_EQ(scalar(c, "PRAGMA page_size"), 4096);
       }},
      {"version -1 rebuilt",
       [](db::Connection& c) {
         // user_version is a signed number, and a negative one goes the way of an old version, not
         // that of a newer one.
         at_version(c, -1);
         fill(c);
       },
       none, rebuilt},
  };
}

TEST(OpenCache, Scenarios) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    test::TempDir dir;
    // For the scenario without a file the nested folder does not exist either, so open_cache has
    // to create it.
    fs::path path = dir.path() / "nested" / "kestrune.db";
    if (s.prepare) {
      fs::create_directories(path.parent_path());
      // This connection lives only in the if block, so it is closed before the bytes are read and
      // before open_cache meets the file.
      db::Connection c = raw_open(path);
      s.prepare(c);
    }
    std::string before = s.prepare ? read_bytes(path) : std::string();

    auto opened = open_cache(path);
    std::string refusal = s.refusal(path);
    if (!refusal.empty()) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().display(),
                fmt::format("本地数据库打不开（{}）：{}", platform::path_text(path), refusal));
      // A refusal may not change a single byte. Together with the missing -wal file this shows
      // that the version and table checks come before the switch to WAL mode, which would rewrite
      // the file header.
      EXPECT_EQ(read_bytes(path), before);
      EXPECT_FALSE(fs::exists(path.string() + "-wal"));
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(scalar(*opened, "PRAGMA user_version"), 7);
    if (s.check) s.check(*opened);
  }
}

// Version 9 and table x are written after the switch to WAL, so they are still in the log when the
// file is opened. The refusal therefore depends on reading through the log without merging it.
TEST(OpenCache, ARefusedFileInWalModeKeepsItsLogUnmerged) {
  test::TempDir dir;
  fs::path path = dir.path() / "kestrune.db";
  {
    db::Connection c = raw_open(path);
    run(c,
        "PRAGMA journal_mode = WAL; PRAGMA user_version = 9; CREATE TABLE x (a); INSERT INTO x "
        "VALUES (1);");
    // SQLite normally merges the log into the database and deletes it when the last connection
    // closes; without this call there would be no log left to test with.
    ASSERT_TRUE(c.keep_wal_on_close());
  }
  std::string db_before = read_bytes(path);
  std::string wal_before = read_bytes(path.string() + "-wal");
  // read_bytes gives an empty string for a missing file too, so without this check the comparison
  // at the end could pass with no log at all.
  ASSERT_FALSE(wal_before.empty());

  EXPECT_FALSE(open_cache(path).has_value());
  EXPECT_EQ(read_bytes(path), db_before);
  EXPECT_EQ(read_bytes(path.string() + "-wal"), wal_before);
}

TEST(OpenCache, FolderThatCannotBeCreatedIsAnIoError) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // The parent of this path is a regular file, so creating the folder must fail.
  fs::path path = dir.path() / "file" / "kestrune.db";
  auto opened = open_cache(path);
  ASSERT_FALSE(opened.has_value());
  // Only the start is compared, because the rest of the message comes from the operating system
  // and varies.
  EXPECT_TRUE(opened.error().display().starts_with(
      fmt::format("本地数据库打不开（{}）：io error on file: ", platform::path_text(path))))
      << opened.error().display();
}

// A migration that fails part way leaves the file at its old version with its
// old tables, so every later start meets the same file again.
TEST(OpenCache, AFailedMigrationLeavesTheOldFile) {
  struct Case {
    std::string name;
    int version;
    std::string schema;
    // The end of the displayed message; its start holds the path of the temporary folder, which
    // differs from run to run.
    std::string error;
  };
  std::vector<Case> cases = {
      // The ALTER succeeds, the DELETE then fails: without one transaction the
      // column would stay and the next start's ALTER would fail for good.
      {"version 5 without sources", 5,
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, title TEXT);",
       "database error: no such table: sources"},
      {"version 6 without sources", 6,
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, title TEXT);",
       "database error: no such table: sources"},
      {"rebuild meets a view", 3,
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, title TEXT); CREATE VIEW sources AS SELECT "
       "1;",
       "database error: use DROP VIEW to delete view sources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path path = dir.path() / "kestrune.db";
    {
      db::Connection conn = raw_open(path);
      run(conn, c.schema);
      // One row is enough to tell a table that was kept from one that was dropped and created
      // again empty.
      run(conn, "INSERT INTO sessions VALUES (1, 't');");
      run(conn, fmt::format("PRAGMA user_version = {}", c.version));
    }
    // The second attempt must fail with the same error. A leftover from the first, such as an
    // added column, would change the message.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = open_cache(path);
      ASSERT_FALSE(opened.has_value());
      EXPECT_TRUE(opened.error().display().ends_with(c.error)) << opened.error().display();
    }
    // Opened raw, since open_cache would start the migration again instead of showing what it
    // left.
    db::Connection conn = raw_open(path);
    EXPECT_EQ(scalar(conn, "PRAGMA user_version"), c.version);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sessions"), 1);
    // For version 5 this proves the rollback, as the ALTER had already added the column when the
    // DELETE failed.
    EXPECT_FALSE(has_column(conn, "sessions", "group_name"));
  }
}

// Makes the comparison blind to line breaks and indentation: "sources (\n  agent" becomes "sources
// ( agent". It never adds a space where there was none, so "(agent, path_hash)" stays as written.
std::string squeeze(std::string s) {
  return std::regex_replace(s, std::regex(R"(\s+)"), " ");
}

// SQLite keeps the text of each CREATE statement without IF NOT EXISTS and without the comments
// ahead of it. The statements are therefore read from the database, while the comments are looked
// up in kSchemaBatch.
TEST(Schema, StoredStatementsAreTheseExactly) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db");
  ASSERT_TRUE(conn.has_value());
  std::vector<std::string> expected = {
      "CREATE TABLE sources ( agent TEXT NOT NULL, path_hash TEXT NOT NULL, session_id TEXT NOT "
      "NULL, "
      "kind TEXT NOT NULL, byte_size INTEGER NOT NULL, mtime_ms INTEGER NOT NULL, event_count "
      "INTEGER NOT "
      "NULL, first_event_ms INTEGER, last_event_ms INTEGER, warnings_json TEXT NOT NULL, "
      "app_version TEXT, "
      "parsed_at_ms INTEGER NOT NULL, PRIMARY KEY (agent, path_hash) )",
      "CREATE TABLE sessions ( id INTEGER PRIMARY KEY, agent TEXT NOT NULL, source_path_hash TEXT "
      "NOT NULL, "
      "session_id TEXT NOT NULL, kind TEXT NOT NULL, parent_session_id TEXT, started_ms INTEGER, "
      "ended_ms "
      "INTEGER, workspace_hash TEXT, app_version TEXT, cost REAL, cost_unit TEXT, context_json "
      "TEXT, title "
      "TEXT, group_name TEXT, FOREIGN KEY (agent, source_path_hash) REFERENCES sources (agent, "
      "path_hash) ON "
      "DELETE CASCADE )",
      "CREATE INDEX sessions_by_source ON sessions (agent, source_path_hash)",
      "CREATE TABLE turns ( id INTEGER PRIMARY KEY, session_rowid INTEGER NOT NULL REFERENCES "
      "sessions (id) "
      "ON DELETE CASCADE, ordinal INTEGER NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER "
      "NOT NULL, "
      "marker_ms INTEGER, end_reason TEXT, model_ms INTEGER NOT NULL, tool_ms INTEGER NOT NULL, "
      "interaction_ms INTEGER NOT NULL, other_ms INTEGER NOT NULL, step_count INTEGER NOT NULL, "
      "steps_with_usage INTEGER NOT NULL, tool_call_count INTEGER NOT NULL, tool_fail_count "
      "INTEGER NOT "
      "NULL, model_error_count INTEGER NOT NULL, input_tokens REAL, output_tokens REAL, "
      "cached_tokens REAL, "
      "reasoning_tokens REAL, cost REAL, cost_unit TEXT, context_json TEXT, reported_ms INTEGER, "
      "duration_source TEXT NOT NULL, split TEXT NOT NULL, UNIQUE (session_rowid, ordinal) )",
      "CREATE INDEX turns_by_start ON turns (started_ms)",
      "CREATE TABLE steps ( id INTEGER PRIMARY KEY, turn_id INTEGER NOT NULL REFERENCES turns (id) "
      "ON DELETE "
      "CASCADE, seq INTEGER NOT NULL, at_ms INTEGER NOT NULL, kind TEXT NOT NULL, bucket TEXT NOT "
      "NULL, "
      "duration_ms INTEGER NOT NULL, tool TEXT, status TEXT, model TEXT, step_index INTEGER NOT "
      "NULL, "
      "is_step_start INTEGER NOT NULL, input_tokens REAL, output_tokens REAL, cached_tokens REAL, "
      "reasoning_tokens REAL, cost REAL, cost_unit TEXT, has_error INTEGER NOT NULL )",
      "CREATE INDEX steps_by_turn ON steps (turn_id, seq)",
      "CREATE TABLE tool_stats ( turn_id INTEGER NOT NULL REFERENCES turns (id) ON DELETE CASCADE, "
      "tool TEXT "
      "NOT NULL, calls INTEGER NOT NULL, failures INTEGER NOT NULL, ms REAL NOT NULL, PRIMARY KEY "
      "(turn_id, "
      "tool) )",
      "CREATE TABLE model_stats ( turn_id INTEGER NOT NULL REFERENCES turns (id) ON DELETE "
      "CASCADE, model "
      "TEXT NOT NULL, steps INTEGER NOT NULL, ms REAL NOT NULL, input_tokens REAL NOT NULL, "
      "output_tokens "
      "REAL NOT NULL, cost REAL NOT NULL, PRIMARY KEY (turn_id, model) )",
      "CREATE TABLE fingerprints ( agent TEXT PRIMARY KEY, app_version TEXT, baseline_version "
      "TEXT, "
      "baseline_json TEXT NOT NULL, seen_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL )",
      "CREATE TABLE settings ( key TEXT PRIMARY KEY, value TEXT NOT NULL )",
      "CREATE TABLE benchmarks ( agent TEXT NOT NULL, session_id TEXT NOT NULL, ordinal INTEGER "
      "NOT NULL, "
      "started_ms INTEGER NOT NULL, label TEXT NOT NULL, updated_at_ms INTEGER NOT NULL, PRIMARY "
      "KEY (agent, "
      "session_id, ordinal, started_ms) )",
      "CREATE INDEX benchmarks_by_label ON benchmarks (label)",
  };
  std::vector<std::string> stored;
  // Rowid order is the order of creation, so the expected list has to follow the batch, with each
  // index after its table. Automatic indexes have no sql and are skipped.
  auto stmt = conn->prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  while (stmt->step().value_or(false)) stored.push_back(squeeze(stmt->get_text(0).value()));
  EXPECT_EQ(stored, expected);

  // The three comments travel with the batch.
  for (auto comment :
       {"-- One row per file that was parsed. The path is stored as a hash.\n"
        "CREATE TABLE IF NOT EXISTS sources",
        "-- What each app's data looked like when it was last read. `baseline` is\n"
        "-- the structure the user acknowledged, `seen` everything ever met.\n"
        "CREATE TABLE IF NOT EXISTS fingerprints",
        "-- Benchmark tags are keyed by (agent, session_id, ordinal, started_ms) so\n"
        "-- they survive incremental rescans and stay unique even when multiple\n"
        "-- execution snapshots share a conversation id and ordinal 0.\n"
        "CREATE TABLE IF NOT EXISTS benchmarks"})
    EXPECT_NE(kSchemaBatch.find(comment), std::string_view::npos) << comment;
}

TEST(ShowTitles, ReadsOnlyOneAndTrueAsOn) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db");
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(load_show_titles(*conn), true);  // the default the open wrote
  // The match is exact: neither case nor surrounding blanks are forgiven, so "TRUE" and " 1" read
  // as off.
  std::vector<std::pair<std::string, bool>> cases = {{"1", true},     {"true", true}, {"0", false},
                                                     {"TRUE", false}, {"yes", false}, {"", false},
                                                     {" 1", false}};
  for (const auto& [text, on] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(conn->execute("UPDATE settings SET value = ?1 WHERE key = 'show_titles'", text));
    EXPECT_EQ(load_show_titles(*conn), on);
  }
  // A missing row reads as off, not as an error; only the missing table below makes the load fail.
  ASSERT_TRUE(conn->execute("DELETE FROM settings"));
  EXPECT_EQ(load_show_titles(*conn), false);
  ASSERT_TRUE(conn->execute("DROP TABLE settings"));
  EXPECT_FALSE(load_show_titles(*conn).has_value());
}

TEST(ShowTitles, AnExistingValueSurvivesTheOpen) {
  test::TempDir dir;
  fs::path path = dir.path() / "kestrune.db";
  {
    auto conn = open_cache(path);
    // Stores the value that differs from the default, so that a second open which wrote the
    // default again would be noticed.
    ASSERT_TRUE(store_show_titles(*conn, false));
  }
  auto conn = open_cache(path);
  EXPECT_EQ(setting(*conn), "0");
}

TEST(ShowTitles, TurningOffClearsEveryTitleAndOnRestoresNone) {
  test::TempDir dir;
  auto conn = open_cache(dir.path() / "kestrune.db");
  // The two sessions belong to different agents, so clearing has to reach across agents.
  run(*conn, R"(
    INSERT INTO sources VALUES ('workbuddy','h1','s1','main',1,1,0,NULL,NULL,'{}',NULL,1);
    INSERT INTO sources VALUES ('qwenwork','h2','s2','main',1,1,0,NULL,NULL,'{}',NULL,1);
    INSERT INTO sessions (agent, source_path_hash, session_id, kind, title) VALUES ('workbuddy','h1','s1','main','a');
    INSERT INTO sessions (agent, source_path_hash, session_id, kind, title) VALUES ('qwenwork','h2','s2','main','b');
  )");
  ASSERT_TRUE(store_show_titles(*conn, true));
  // COUNT(title) skips NULLs, so the 0 expected after turning off means that the titles are NULL
  // and not merely empty strings.
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(title) FROM sessions"), 2);
  ASSERT_TRUE(store_show_titles(*conn, false));
  EXPECT_EQ(setting(*conn), "0");
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(title) FROM sessions"), 0);
  // Turning the setting on again changes only the setting, because the titles were deleted and not
  // just hidden.
  ASSERT_TRUE(store_show_titles(*conn, true));
  EXPECT_EQ(setting(*conn), "1");
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(title) FROM sessions"), 0);
}

TEST(CacheLocation, NeedsAHomeFolderAndPrefersTheDataFolder) {
  auto env = [](std::map<std::string, std::string> vars) -> platform::EnvLookup {
    // The map is captured by value, as the returned lookup outlives the call that built it. An
    // absent name gives nullopt, while a name set to "" gives an empty string.
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  // A data folder alone is not enough: without a home folder the lookup fails even though APPDATA
  // is set.
  EXPECT_EQ(default_cache_path(env({{"APPDATA", "/data"}})).error().display(),
            "找不到用户主目录，无法定位本地数据库");
  EXPECT_EQ(default_cache_path(env({{"HOME", "/h"}, {"APPDATA", "/data"}})).value(),
            fs::path("/data/com.vornidel.kestrune/kestrune.db"));
  // An empty APPDATA counts as unset, so the path falls back to the folder under the home
  // directory.
  EXPECT_EQ(default_cache_path(env({{"HOME", "/h"}, {"APPDATA", ""}})).value(),
            fs::path("/h/.local/share/com.vornidel.kestrune/kestrune.db"));
  // USERPROFILE serves as the home folder when HOME is absent.
  EXPECT_EQ(default_cache_path(env({{"USERPROFILE", "/p"}})).value(),
            fs::path("/p/.local/share/com.vornidel.kestrune/kestrune.db"));
}

}  // namespace
}  // namespace kestrune::store
