#pragma once
// The read model's inside (store/read_model.hpp), for the files that build
// it and read it and for nothing else: the packed turns and their pools, the
// sessions, the texts, the parts a build reads, and the answers kept.
//   read_model.cpp          freshness and the kept answers
//   read_model_load.cpp     loading from SQL, part by part, and the join
//   read_model_pools.cpp    the parts put in the turns' order (generic pooling)
//   read_model_queries.cpp  the walks over the model

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/error.hpp"
#include "model/turn_measures.hpp"
#include "store/read_model.hpp"

namespace kestrune::store {

struct ReadModel::Data {
  // A turn-side table's rows come a turn at a time (they are written turn by
  // turn), so a part keeps the turn of each run of rows rather than an id
  // per row.
  using Runs = std::vector<std::pair<int64_t, size_t>>;  // turn id, rows
  // What a label row is joined on.
  using LabelKey = std::tuple<std::string, std::string, int64_t, int64_t>;
  struct LabelKeyHash {
    size_t operator()(const LabelKey& k) const {
      size_t h = std::hash<std::string>{}(std::get<0>(k));
      h = h * 31 + std::hash<std::string>{}(std::get<1>(k));
      h = h * 31 + std::hash<int64_t>{}(std::get<2>(k));
      return h * 31 + std::hash<int64_t>{}(std::get<3>(k));
    }
  };
  using LabelMap =
      std::unordered_map<LabelKey, model::Result<std::optional<std::string>>, LabelKeyHash>;

  // The public queries, over the data.
  model::Result<std::vector<int64_t>> session_ids(db::Connection& conn, const TurnFilter& f) const;
  model::Result<int64_t> turn_count(const TurnFilter& f,
                                    const std::function<model::Result<int64_t>()>& compute) const;
  model::Result<Summaries> cache_summaries(
      const std::function<model::Result<Summaries>()>& compute) const;
  model::Result<std::vector<const SessionRow*>> session_rows(
      std::span<const int64_t> session_ids, std::span<const model::SessionKind> kinds) const;
  model::Result<void> for_each_turn(std::span<const int64_t> session_ids, const TurnFilter& f,
                                    const FactVisitor& visit, bool with_stats) const;
  model::Result<std::span<const int64_t>> step_latencies(int64_t turn_id) const;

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
  // One turn as the model packs it (model::Turn is the record): a large
  // history holds hundreds of thousands. Texts are indices into texts_, the
  // parts ranges of the pools.
  static constexpr uint32_t kNone = UINT32_MAX;
  // The tokens' bits come first, one per model::kTokenFields entry in its
  // order (1 << its index).
  static constexpr size_t kTokenKinds = model::kTokenFields.size();
  enum Present : uint8_t {
    kCost = 1u << kTokenKinds,
    kMarker = kCost << 1,
    kContext = kCost << 2,
  };
  static_assert(kContext <= 0x80, "the presence bits outgrew PackedTurn::present");
  struct PackedTurn {
    int64_t id = 0;
    int64_t started_ms = 0;
    int64_t ended_ms = 0;
    model::TurnMeasures measures;
    // Packed by pack_tokens, in model::kTokenFields' order.
    std::array<double, kTokenKinds> tokens{};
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
  // A turn's tokens into and out of its packed form, which keeps a double
  // and a presence bit for each.
  static void pack_tokens(PackedTurn& t, const model::TokenTotals& tokens) {
    model::for_each_token_field([&](auto i) {
      constexpr size_t at = decltype(i)::value;
      if (const auto& v = tokens.*model::kTokenFields[at].member) {
        t.present |= static_cast<uint8_t>(1u << at);
        t.tokens[at] = *v;
      }
    });
  }
  static model::TokenTotals unpack_tokens(const PackedTurn& t) {
    model::TokenTotals tokens;
    model::for_each_token_field([&](auto i) {
      constexpr size_t at = decltype(i)::value;
      if (t.present & (1u << at)) tokens.*model::kTokenFields[at].member = t.tokens[at];
    });
    return tokens;
  }

  static model::Result<Stamp> stamp(db::Connection& conn);
  static model::Result<std::unique_ptr<Data>> build(db::Connection& conn);
  static model::Result<std::unique_ptr<Data>> build_alone(db::Connection& conn);
  // The parts of a build, each read on a connection of its own (or all on
  // one), then joined: see read_model_load.cpp.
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
  TurnFacts facts(const PackedTurn& turn) const;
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
  std::vector<PackedTurn> turns_;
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

// The rows of tool_stats or model_stats as the cache gives them, with the
// error of each row that did not read; their names in a set of the part's
// own, which the model then keeps.
template <typename Fact>
struct ReadModel::Data::StatPart {
  std::vector<Fact> facts;
  Runs runs;
  std::vector<std::pair<size_t, model::CoreError>> errors;  // by row
  std::unordered_set<std::string> names;

  std::string_view keep(std::string_view name) { return *names.emplace(name).first; }
};

// The start-step latencies of a run of step ids, in id order.
struct ReadModel::Data::LatencyPart {
  std::vector<int64_t> latencies;
  Runs runs;
  std::vector<std::pair<int64_t, model::CoreError>> errors;  // by turn id
};

// The benchmark labels by turn key.
struct ReadModel::Data::Labels {
  LabelMap by_key;
};

// Room for every turn, filled by at most two parts at once: one from the
// bottom, one from the top, so that neither needs to know how many the other
// reads. Beside each turn, what it joins its session and label on. A part
// claims each place, so that two parts that read different states (which the
// build then throws away) never write the same place.
struct ReadModel::Data::TurnSlots {
  // A turn's `session` is kNone until the join when its session rowid did
  // not read.
  struct JoinKey {
    int64_t session_rowid = 0;
    int64_t ordinal = 0;
  };
  std::vector<PackedTurn> turns;
  std::vector<JoinKey> keys;
  std::atomic<size_t> claimed{0};

  explicit TurnSlots(size_t n) : turns(n), keys(n) {}
  // Room for one more turn, or false when there is none.
  bool claim() { return claimed.fetch_add(1, std::memory_order_relaxed) < turns.size(); }
};

// What one part of the turns read: how many places it filled, whether it
// found no room for a row, the errors of its rows by place, and its texts,
// which the join moves into the model's.
struct ReadModel::Data::TurnPart {
  size_t count = 0;
  bool out_of_room = false;
  std::vector<std::pair<size_t, model::CoreError>> errors;
  TextPool texts;
};

// Everything a build reads.
struct ReadModel::Data::Parts {
  Labels labels;
  std::vector<TurnPart> turns;
  StatPart<ToolFact> tools;
  StatPart<ModelFact> models;
  std::vector<LatencyPart> latencies;
};

}  // namespace kestrune::store
