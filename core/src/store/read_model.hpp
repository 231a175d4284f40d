#pragma once
// The read model: the columns that the answers over many turns read (the
// overview, the task list), held in memory beside the connection, so that a
// click costs a walk over memory and not a read of every selected row.
//
// It is built from the cache in one read transaction and kept on the
// connection (db::Connection::derived_state). Before each use it is checked
// against the cache: a row changed through this connection (scan, the
// background pass, clear_store, a label, the titles setting: every write
// changes rows) or a transaction committed by another connection makes it
// stale, and the next use builds it afresh. It reads the same tables and
// columns as the other readers (the turns' through the turn-row column table)
// and keeps their order, so a walk gives what the straightforward statements
// give. The tests hold it to those statements, kept as the reference in the
// tests' support library (support/reference_turns.hpp).
//
// A row that does not map (a value this build does not know) is kept with
// its error; a walk that reaches it fails with that error, as the statements
// did when they reached it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"
#include "store/session_rows.hpp"
#include "store/source_summary.hpp"
#include "store/turn_facts.hpp"
#include "store/turn_filter.hpp"

namespace kestrune::store {

class ReadModel {
 public:
  // The model of the connection's data as it is now: the kept one when
  // nothing changed since it was built, else a new one, which is kept.
  static model::Result<std::shared_ptr<const ReadModel>> current(db::Connection& conn);
  // The kept one when nothing changed since it was built, else none: for a
  // reader that does not need the model but profits from one already there.
  static model::Result<std::shared_ptr<const ReadModel>> kept(db::Connection& conn);

  // select_session_ids(conn, f) on the data the model was built from, kept
  // for the filter's agents, kinds and recent count: the page sends the same
  // selection with every period and with each of its screens.
  model::Result<std::vector<int64_t>> session_ids(db::Connection& conn, const TurnFilter& f) const;

  // Answers the statements gave on the data the model was built from, kept
  // with it for as long as it holds: the turn count of a filter (the
  // overview asks each agent's whole-history count with every period), and
  // the cache's summary per agent. `compute` runs when none is kept; an error
  // is given back and not kept.
  model::Result<int64_t> turn_count(const TurnFilter& f,
                                    const std::function<model::Result<int64_t>()>& compute) const;
  using Summaries = std::map<model::Agent, AgentCacheSummary>;
  model::Result<Summaries> cache_summaries(
      const std::function<model::Result<Summaries>()>& compute) const;

  // The selected sessions' rows whose kind is in `kinds`, newest source file
  // first, then larger id (load_session_rows' order).
  model::Result<std::vector<const SessionRow*>> session_rows(
      std::span<const int64_t> session_ids, std::span<const model::SessionKind> kinds) const;

  // The turns of the selected sessions whose kind is in the filter's kinds
  // and whose start is in its window, newest start first, then larger id;
  // `visit` returns false to stop. The facts it is given last for that visit
  // alone; the texts and parts they point at, as long as the model.
  // A turn that does not read fails the walk when it is reached; one whose
  // statistics do not read, only when `with_stats` (a caller that reads the
  // turns alone, as the turns page does before it reads its own page's
  // statistics, passes over it).
  using FactVisitor = std::function<bool(const TurnFacts&)>;
  model::Result<void> for_each_turn(std::span<const int64_t> session_ids, const TurnFilter& f,
                                    const FactVisitor& visit, bool with_stats = true) const;

  // The start-step latencies of a turn, in no particular order.
  model::Result<std::span<const int64_t>> step_latencies(int64_t turn_id) const;

  // The model's inside (store/read_model_data.hpp), for the files that
  // build and read it.
  struct Data;
  explicit ReadModel(std::unique_ptr<Data> data);
  ~ReadModel();
  ReadModel(const ReadModel&) = delete;
  ReadModel& operator=(const ReadModel&) = delete;

 private:
  std::unique_ptr<Data> data_;
};

}  // namespace kestrune::store
