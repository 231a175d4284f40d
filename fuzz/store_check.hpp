/*
 * Stores one parsed file in an in-memory cache, reads it back and aborts at the first error or
 * difference. StoreCheck keeps one connection for its whole life, so check() meets the rows the
 * previous input left. Its counts have no WHERE clause, so they hold only when storing a file
 * leaves no rows of the one before. Every failure goes through fail(), which does not return, so
 * the code after a test can use the value without an else branch.
 */
#pragma once
// What a scan does with one parsed file, without the discovery around it: the
// writer must take whatever a reader returned (a refused file would stop the
// agent's whole scan, on every scan), and what it stored must read back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/adapter.hpp"
#include "db/connection.hpp"
#include "model/json_forms.hpp"
#include "store/fingerprints.hpp"
#include "store/schema.hpp"
#include "store/source_writer.hpp"
#include "store/turn_detail.hpp"
#include "store/turn_rows.hpp"
#include "support/reference_turns.hpp"

namespace kestrune::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view why) {
  // A string_view need not end in a zero byte, so each length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  std::abort();
}

class StoreCheck {
 public:
  StoreCheck() {
    auto conn = store::open_cache(":memory:");
    if (!conn) fail("open_cache", conn.error().display());
    // conn_ is an optional because the connection exists only once open_cache has succeeded; after
    // the constructor it is always filled.
    conn_.emplace(std::move(*conn));
  }

  void check(model::Agent agent, const adapters::DiscoveredSource& source,
             const model::ParsedSource& parsed) {
    db::Connection& conn = *conn_;
    // The gathered structure of one call goes into the fingerprint; each
    // input starts from none, so that the stored texts stay small.
    if (auto r = conn.execute("DELETE FROM fingerprints"); !r) fail("reset", r.error().display());
    if (!parsed.structure.kinds.empty()) {
      auto fp = store::update_fingerprint(conn, agent, std::nullopt, parsed.structure);
      if (!fp) fail("update_fingerprint", fp.error().display());
    }
    // A skipped file ends here, after its fingerprint: nothing is stored, so there is nothing to
    // compare.
    if (parsed.skip_reason) return;

    auto record = adapters::source_record(agent, source, "fuzz", std::nullopt);
    if (auto r = store::store_parsed_source(conn, record, parsed); !r)
      fail("store_parsed_source", r.error().display());

    uint64_t turns = 0, steps = 0;
    // The stored row is expected to hold the file's own warnings merged with those of each
    // session, not the file's alone.
    model::Warnings warnings = parsed.warnings;
    for (const auto& s : parsed.sessions) {
      model::merge_counts(warnings, s.warnings);
      turns += s.turns.size();
      for (const auto& t : s.turns) steps += t.steps.size();
    }
    expect_count("SELECT COUNT(*) FROM sessions", parsed.sessions.size());
    expect_count("SELECT COUNT(*) FROM turns", turns);
    expect_count("SELECT COUNT(*) FROM steps", steps);

    auto stmt = conn.prepare("SELECT warnings_json FROM sources");
    // value_or(false) lets a failed step and an empty table end in the same message.
    if (!stmt || !stmt->step().value_or(false)) fail("sources", "no row");
    auto text = stmt->get_text(0);
    if (!text) fail("warnings_json", text.error().display());
    auto read = model::warnings_from_json(*text);
    if (!read) fail("warnings_from_json", read.error().display());
    if (*read != warnings) fail("warnings_json", "reads back as other counts");

    store::TurnFilter all{.agents = {agent},
                          .kinds = {model::SessionKind::Main, model::SessionKind::Subagent}};
    auto rows = reference::list_turns(conn, all);
    if (!rows) fail("list_turns", rows.error().display());
    if (rows->size() != turns) fail("list_turns", "other turn count");
    uint64_t read_steps = 0;
    for (const auto& row : *rows) {
      auto detail = store::load_turn_detail(conn, row.id);
      if (!detail) fail("load_turn_detail", detail.error().display());
      // Two levels: the outer result is a failed load, the inner one an id that list_turns gave
      // but that has no turn.
      if (!*detail) fail("load_turn_detail", "turn gone");
      read_steps += (*detail)->row.turn.steps.size();
    }
    if (read_steps != steps) fail("load_turn_detail", "other step count");
  }

 private:
  // The SQL text is also the label in the failure message.
  void expect_count(std::string_view sql, uint64_t expected) {
    auto stmt = conn_->prepare(sql);
    if (!stmt) fail(sql, stmt.error().display());
    auto row = stmt->step();
    if (!row || !*row) fail(sql, "no row");
    auto n = stmt->get_i64(0);
    if (!n) fail(sql, n.error().display());
    if (static_cast<uint64_t>(*n) != expected) fail(sql, "other count");
  }

  std::optional<db::Connection> conn_;
};

}  // namespace kestrune::fuzz
