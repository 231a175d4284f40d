#pragma once
// The reference statements: the turns a filter selects, read straight from
// the cache through the turn-row statements of store/turn_rows.hpp. The
// program answers from the read model (store/read_model.hpp), which joins the
// tables in memory; the tests hold its answers to what these give, and the
// fuzzers read back through them what a scan stored. Nothing in the program
// calls them.
//
// The turns come one at a time, newest start first, then the larger turn
// id. One statement per 300 selected sessions stays open and their ordered
// rows are merged, so no more than one row per statement (and one batch of
// statistics) is held.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "store/turn_filter.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::reference {

enum class TurnStats : bool {
  // Tool and model tables stay empty: for callers that load them only for
  // the turns they keep.
  Skip,
  // Filled for 300 turns at a time before those are handed out.
  Load,
};

// How the caller means to read the selection.
enum class TurnReading : uint8_t {
  // Every turn, in the one order: each statement sorts its chunk's turns
  // once, which is the cheapest way through all of them.
  All,
  // The newest turns, in the one order: each statement walks the start-time
  // index from the newest turn, so a page reads little more than the page
  // and holds no sorted chunk, however large the cache.
  Newest,
  // Every turn, each session's in the one order, but the sessions of one
  // chunk of 300 before those of the next: one statement is open at a time.
  // For per-session figures, which do not depend on how sessions interleave.
  SessionBySession,
};

// Gets each turn, which it may move from; gives true to go on, false to stop.
using TurnRowVisitor = std::function<model::Result<bool>(store::TurnRow&& row)>;

// A visitor's error ends the walk and is returned as it is.
model::Result<void> for_each_turn(db::Connection& conn, const store::TurnFilter& f, TurnStats stats,
                                  const TurnRowVisitor& visit,
                                  TurnReading reading = TurnReading::All);
// The same over session ids that select_session_ids already gave for `f`.
model::Result<void> for_each_turn(db::Connection& conn, const store::TurnFilter& f,
                                  std::span<const int64_t> session_ids, TurnStats stats,
                                  const TurnRowVisitor& visit,
                                  TurnReading reading = TurnReading::All);

// The statement of one chunk: its session ids (bound as integers), the kind
// texts, then since_ms and until_ms when given.
std::string turns_in_window_sql(size_t id_count, size_t kind_count, const store::TurnFilter& f,
                                TurnReading reading = TurnReading::All);

// Every selected turn at once, inside the filter's time window, with its
// statistics, in the order of for_each_turn. No length limit.
model::Result<std::vector<store::TurnRow>> list_turns(db::Connection& conn,
                                                      const store::TurnFilter& f);

}  // namespace kestrune::reference
