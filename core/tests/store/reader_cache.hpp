/*
 * Gives each test a cache of its own in a temporary folder, with helpers that insert one row each.
 * Rows build on each other: a session names the path hash given to source(), and a turn takes the
 * row id that session() returned. The connection exists once SetUp has run, so a derived fixture
 * has to call this SetUp first.
 */
#pragma once
// A cache opened as the application opens it, filled row by row with plain
// SQL, for the readers' tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "store/schema.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::store::test {

// Every member has a default, so a test names just the fields it cares about, in the order they
// are declared here.
struct SessionSpec {
  std::string agent = "workbuddy";
  std::string session_id = {};
  std::string kind = "main";
  std::optional<std::string> parent = {};
  std::string source = {};  // path hash of a sources row
  std::optional<std::string> title = {};
};

struct TurnSpec {
  int64_t session_rowid = 0;
  int64_t ordinal = 0;
  int64_t started_ms = 0;
  std::string duration_source = "reported";
  std::string split = "inferred";
};

class ReaderCache : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_cache(dir_.path() / "kestrune.db");
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }

  db::Connection& conn() { return *conn_; }

  void sql(std::string_view text) {
    auto r = conn_->execute_batch(text);
    // ASSERT leaves this function alone, not the test that called it, which runs on after a
    // failure.
    ASSERT_TRUE(r) << r.error().display() << "\n" << text;
  }

  void source(std::string_view path_hash, int64_t mtime_ms, std::string_view agent = "workbuddy",
              std::string_view warnings_json = "{}") {
    auto r = conn_->execute(
        "INSERT INTO sources (agent, path_hash, session_id, kind, byte_size, mtime_ms, "
        "event_count, first_event_ms, last_event_ms, warnings_json, app_version, parsed_at_ms) "
        "VALUES (?1, ?2, 'x', 'main', 1, ?3, 0, NULL, NULL, ?4, NULL, 0)",
        agent, path_hash, mtime_ms, warnings_json);
    EXPECT_TRUE(r) << r.error().display();
  }

  int64_t session(const SessionSpec& s) {
    auto r = conn_->execute(
        "INSERT INTO sessions (agent, source_path_hash, session_id, kind, parent_session_id, "
        "title) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        s.agent, s.source, s.session_id, s.kind, s.parent, s.title);
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(r) << r.error().display();
    // Must be read before the next insert on this connection, which would replace it.
    return conn_->last_insert_rowid();
  }

  int64_t turn(const TurnSpec& t) {
    // The four durations 1, 2, 3 and 4 add up to the 10 ms between start and end, and the counts
    // run from 5 to 9, so two swapped columns would show up in a reader's result.
    auto r = conn_->execute(
        "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms, "
        "interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, "
        "tool_fail_count, model_error_count, duration_source, split) "
        "VALUES (?1, ?2, ?3, ?3 + 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, ?4, ?5)",
        t.session_rowid, t.ordinal, t.started_ms, t.duration_source, t.split);
    EXPECT_TRUE(r) << r.error().display();
    return conn_->last_insert_rowid();
  }

 private:
  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // folder goes.
  kestrune::test::TempDir dir_;
  std::optional<db::Connection> conn_;
};

}  // namespace kestrune::store::test
