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
// stale, and the next use builds it afresh. Its rows come from the same
// statements and row mappings as the other readers, in the same order, so a
// walk gives what the straightforward statements give.
//
// A row that does not map (a value this build does not know) is kept with
// its error; a walk that reaches it fails with that error, as the statements
// did when they reached it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
  using TurnVisitor = std::function<bool(const TurnFacts&)>;
  model::Result<void> for_each_turn(std::span<const int64_t> session_ids, const TurnFilter& f,
                                    const TurnVisitor& visit, bool with_stats = true) const;

  // The start-step latencies of a turn, in no particular order.
  model::Result<std::span<const int64_t>> step_latencies(int64_t turn_id) const;

  // The model keeps whether a turn has a context snapshot, not the snapshot:
  // snapshots are the largest part of a turn, and only a task row shows one,
  // for a page of tasks. Its facts have `has_context` and no `context`; this
  // reads the snapshots of the given turns from the cache, by turn id.
  static model::Result<std::unordered_map<int64_t, model::ContextUsage>> turn_contexts(
      db::Connection& conn, std::span<const int64_t> turn_ids);

 private:
  struct Stamp {
    int64_t data_version = 0;
    int64_t total_changes = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct SessionEntry {
    int64_t id = 0;
    int64_t mtime_ms = 0;
    std::optional<std::string> kind;  // as stored
    model::Result<SessionRow> row;
  };
  // A session as its turns see it, with the error of its columns if any.
  struct SessionSide {
    SessionFacts facts;
    std::optional<std::string> kind;  // as stored
    std::optional<model::CoreError> error;
  };
  // One turn, kept small: a large history holds hundreds of thousands. Texts
  // are indices into texts_, the parts ranges of the pools.
  static constexpr uint32_t kNone = UINT32_MAX;
  enum Present : uint8_t {
    kInput = 1,
    kOutput = 2,
    kCached = 4,
    kReasoning = 8,
    kCost = 16,
    kMarker = 32,
    kContext = 64,
  };
  struct Turn {
    int64_t id = 0;
    int64_t started_ms = 0;
    int64_t ended_ms = 0;
    model::TurnMeasures measures;
    double input_tokens = 0;
    double output_tokens = 0;
    double cached_tokens = 0;
    double reasoning_tokens = 0;
    double cost = 0;
    uint32_t session = 0;  // index into sessions_
    uint32_t end_reason = kNone;
    uint32_t cost_unit = kNone;
    uint32_t label = kNone;
    uint32_t tools_begin = 0, tools_count = 0;
    uint32_t models_begin = 0, models_count = 0;
    uint32_t latencies_begin = 0, latencies_count = 0;
    uint8_t present = 0;
    model::DurationSource duration_source = model::DurationSource::Missing;
    model::DurationSource split = model::DurationSource::Missing;
    // Its error is in poisoned_; that of its statistics in stats_poisoned_.
    bool poisoned = false;
    bool stats_poisoned = false;
  };

  static model::Result<Stamp> stamp(db::Connection& conn);
  static model::Result<std::shared_ptr<ReadModel>> build(db::Connection& conn);
  static model::Result<std::shared_ptr<ReadModel>> build_alone(db::Connection& conn);
  // The parts of a build, each read on a connection of its own (or all on
  // one), then joined: see read_model.cpp.
  struct Labels;
  struct TurnSlots;
  struct TurnPart;
  template <typename Fact>
  struct StatPart;
  struct LatencyPart;
  struct Parts;
  model::Result<Labels> load_sessions(db::Connection& conn);
  model::Result<void> load_session_rows(db::Connection& conn);
  static model::Result<TurnPart> read_turns(db::Connection& conn, std::pair<int64_t, int64_t> ids,
                                            TurnSlots& slots, bool from_top);
  static model::Result<StatPart<ToolFact>> read_tool_rows(db::Connection& conn);
  static model::Result<StatPart<ModelFact>> read_model_rows(db::Connection& conn);
  static model::Result<LatencyPart> read_latency_rows(db::Connection& conn,
                                                      std::pair<int64_t, int64_t> ids);
  // The turns read meet their sessions and labels; those that join no
  // session go.
  void join_turns(TurnSlots& slots, const Labels& labels, std::vector<TurnPart>& parts);
  // The statistics and latencies, matched to the turns already joined.
  void absorb(Parts& parts);
  void absorb_stats(StatPart<ToolFact>& tools, StatPart<ModelFact>& models);
  void absorb_latencies(std::vector<LatencyPart>& parts);
  void order_turns();
  void index_turns();
  // The place of a turn id; kNone when the model has no such turn.
  uint32_t turn_index(int64_t id) const;
  TurnFacts facts(const Turn& turn) const;
  void poison(uint32_t turn, model::CoreError error);
  void poison_stats(uint32_t turn, model::CoreError error);

  // Every text a turn or a session names, once; looked up by view.
  class TextPool {
   public:
    uint32_t intern(std::string_view text);
    uint32_t intern(std::optional<std::string_view> text) { return text ? intern(*text) : kNone; }
    std::optional<std::string_view> text(uint32_t id) const {
      if (id == kNone) return std::nullopt;
      return texts_[id];
    }
    size_t size() const { return texts_.size(); }

   private:
    struct Hash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> ids_;
    std::vector<std::string_view> texts_;
  };
  std::optional<std::string_view> text(uint32_t id) const { return texts_.text(id); }

  Stamp stamp_;
  // Answers kept per filter, the last few, newest last. A session choice
  // keys on the agents, kinds and recent count alone (no window).
  struct FilterKey {
    std::vector<model::Agent> agents;
    std::vector<model::SessionKind> kinds;
    std::optional<int64_t> recent, since_ms, until_ms;
    bool operator==(const FilterKey&) const = default;
  };
  static FilterKey key_of(const TurnFilter& f, bool with_window);
  template <typename Value>
  struct KeptAnswers {
    size_t limit;
    std::vector<std::pair<FilterKey, Value>> entries;
    const Value* find(const FilterKey& key) const;
    void add(FilterKey key, Value value);
  };
  // The kept answers, under kept_mutex_.
  mutable std::mutex kept_mutex_;
  mutable KeptAnswers<std::vector<int64_t>> selections_{8, {}};
  mutable KeptAnswers<int64_t> counts_{16, {}};
  mutable std::optional<Summaries> summaries_;

  // Session rows in load_session_rows' order, with the row's error in place
  // of a row that did not map.
  std::vector<SessionEntry> session_rows_;
  std::unordered_map<int64_t, uint32_t> session_row_at_;
  // The sessions that turns point at: those with a source row, as the turn
  // statements join them.
  std::vector<SessionSide> sessions_;
  std::unordered_map<int64_t, uint32_t> session_at_;
  // Newest start first, then larger id. A turn's place by id: in a table
  // from the smallest id where the ids are dense enough, else by search in
  // (id, place) pairs sorted by id.
  std::vector<Turn> turns_;
  int64_t first_turn_id_ = 0;
  std::vector<uint32_t> turn_at_;
  std::vector<std::pair<int64_t, uint32_t>> turn_ids_;
  std::unordered_map<int64_t, model::CoreError> poisoned_;        // by turn id
  std::unordered_map<int64_t, model::CoreError> stats_poisoned_;  // by turn id
  std::unordered_map<int64_t, model::CoreError> latency_errors_;  // by turn id
  std::vector<ToolFact> tools_;
  // The names the statistics point at.
  std::unordered_set<std::string> tool_names_, model_names_;
  std::vector<ModelFact> models_;
  std::vector<int64_t> latencies_;
  TextPool texts_;
};

}  // namespace kestrune::store
