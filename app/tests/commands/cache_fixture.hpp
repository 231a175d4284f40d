/*
 * Command tests derive from the fixture, write the rows they need by SQL and then send a command
 * through the host, which works on the same state. Each helper takes the cache lock for its own
 * statement and lets it go on return, so the lock is free again when call() sends a command. The
 * row writers fill the columns a test does not care about with fixed values.
 */
#pragma once
// A fresh cache file, its AppState, and a test host over them, with small
// writers of rows for the command tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"
#include "test_host.hpp"

namespace kestrune::test {

class CacheTest : public ::testing::Test {
 protected:
  CacheTest()
      : state_(commands::open_app_state(dir_.path() / "kestrune.db")),
        host_(std::make_shared<TestHost>(state_)) {
    auto guard = state_->cache.lock();
    // A cache that did not open is reported with its reason. ASSERT macros cannot be used in a
    // constructor, so the failure is added without leaving.
    if (!guard.connection()) ADD_FAILURE() << *guard.unavailable_text();
  }

  // Runs SQL under the cache lock, as a command would.
  void sql(std::string_view batch) {
    auto guard = state_->cache.lock();
    auto r = guard.connection()->execute_batch(batch);
    // Leaves this helper alone on failure; the calling test is marked as failed but runs on.
    ASSERT_TRUE(r.has_value()) << batch << ": " << r.error().display();
  }
  // Gives one string per row with the columns joined by a bar, such as "ws|0|task".
  std::vector<std::string> rows(std::string_view query) {
    auto guard = state_->cache.lock();
    return dump_rows(*guard.connection(), query);
  }

  void add_source(std::string_view agent, std::string_view path_hash,
                  std::string_view warnings_json = "{}", int64_t parsed_at_ms = 1000,
                  int64_t mtime_ms = 500) {
    sql(fmt::format(
        "INSERT INTO sources (agent, path_hash, session_id, kind, byte_size, mtime_ms, "
        "event_count, warnings_json, parsed_at_ms) VALUES ('{}', '{}', 's', 'main', 1, {}, 0, "
        "'{}', {})",
        agent, path_hash, mtime_ms, warnings_json, parsed_at_ms));
  }
  // The session's row id.
  int64_t add_session(std::string_view agent, std::string_view path_hash,
                      std::string_view session_id, std::string_view kind = "main",
                      std::string_view title = "a title", std::string_view parent = "") {
    // An empty parent is stored as NULL, not as an empty id.
    std::string parent_sql = parent.empty() ? "NULL" : fmt::format("'{}'", parent);
    sql(fmt::format(
        "INSERT INTO sessions (agent, source_path_hash, session_id, kind, parent_session_id, "
        "title) VALUES ('{}', '{}', '{}', '{}', {}, '{}')",
        agent, path_hash, session_id, kind, parent_sql, title));
    // The id is read under a second lock, after sql() has released the first, so no other thread
    // may insert into this cache in between.
    auto guard = state_->cache.lock();
    return guard.connection()->last_insert_rowid();
  }
  // The turn lasts 10 ms, so a start of 100 gives an end of 110.
  void add_turn(int64_t session_rowid, int64_t ordinal, int64_t started_ms) {
    sql(fmt::format(
        "INSERT INTO turns (session_rowid, ordinal, started_ms, ended_ms, model_ms, tool_ms, "
        "interaction_ms, other_ms, step_count, steps_with_usage, tool_call_count, "
        "tool_fail_count, model_error_count, duration_source, split) VALUES ({}, {}, {}, {}, 0, "
        "0, 0, 0, 0, 0, 0, 0, 0, 'inferred', 'inferred')",
        session_rowid, ordinal, started_ms, started_ms + 10));
  }

  Answer call(std::string name, std::string args = "{}") {
    return invoke(host_, std::move(name), std::move(args));
  }

  // Members are built in this order, and the state needs the directory as the host needs the
  // state. They are destroyed in reverse, so the directory goes last.
  TempDir dir_;
  std::shared_ptr<commands::AppState> state_;
  std::shared_ptr<TestHost> host_;
};

inline Answer error(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace kestrune::test
