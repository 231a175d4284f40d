#include "store/read_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <iterator>
#include <tuple>
#include <unordered_set>

#include "db/transaction.hpp"
#include "store/row_reader.hpp"
#include "store/session_selection.hpp"
#include "store/sql_lists.hpp"
#include "store/turn_columns.hpp"

namespace kestrune::store {
namespace {

using model::Result;

// The model reads the turn-row statement's tables one at a time and joins
// them in memory. Each statement keeps the positions and names that its
// columns have in the turn-row select list (store/turn_rows.hpp), the other
// places left NULL, so that a cell this build cannot read fails with the
// text it fails with there.
constexpr std::string_view kSessionsSql =
    "SELECT s.id, NULL, s.session_id, s.kind, s.title AS session_title, "
    "s.group_name AS session_group, NULL, s.agent, s.workspace_hash, src.mtime_ms "
    "FROM sessions s JOIN sources src ON src.agent = s.agent AND src.path_hash = "
    "s.source_path_hash";
constexpr std::string_view kLabelsSql =
    "SELECT agent, session_id, ordinal, started_ms, NULL, NULL, label AS benchmark_label "
    "FROM benchmarks";
const std::string& turns_sql() {
  static const std::string sql = "SELECT " + turns_only_select_list() + " FROM turns t";
  return sql;
}

// A text column read as it is stored, for the kind condition of a row that
// did not map.
std::optional<std::string> raw_text(const db::Statement& stmt, int column) {
  auto text = stmt.get_optional_text(column);
  if (!text) return std::nullopt;
  return *text;
}

// The rows of a table, counted first so that the pool is allocated once.
Result<size_t> row_count(db::Connection& conn, std::string_view sql) {
  auto stmt = TRY(conn.prepare_cached(sql));
  if (!TRY(stmt.step())) return 0;
  return static_cast<size_t>(TRY(stmt.get_i64(0)));
}

bool kind_listed(std::span<const std::string_view> kinds, std::string_view kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string_view stat_key(const ToolFact& s) {
  return s.tool;
}
std::string_view stat_key(const ModelFact& s) {
  return s.model;
}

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
using LabelMap = std::unordered_map<LabelKey, Result<std::optional<std::string>>, LabelKeyHash>;

Result<LabelMap> load_labels(db::Connection& conn) {
  LabelMap labels;
  auto stmt = TRY(conn.prepare_cached(kLabelsSql));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) return labels;
    auto agent = stmt.get_text(0);
    auto session_id = stmt.get_text(1);
    auto ordinal = stmt.get_i64(2);
    auto started = stmt.get_i64(3);
    // A key of other types never equals a turn's.
    if (!agent || !session_id || !ordinal || !started) continue;
    RowReader r(stmt);
    auto label = r.optional_text(6);
    LabelKey key{std::move(*agent), std::move(*session_id), *ordinal, *started};
    if (r.error())
      labels.insert_or_assign(std::move(key), std::unexpected(*r.error()));
    else
      labels.insert_or_assign(std::move(key), std::move(label));
  }
}

}  // namespace

Result<ReadModel::Stamp> ReadModel::stamp(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached("PRAGMA data_version"));
  auto row = TRY(stmt.step());
  if (!row) return std::unexpected(model::CoreError::database("PRAGMA data_version gave no row"));
  auto version = TRY(stmt.get_i64(0));
  return Stamp{version, conn.total_changes()};
}

Result<std::shared_ptr<const ReadModel>> ReadModel::current(db::Connection& conn) {
  std::shared_ptr<void>& kept = conn.derived_state();
  auto now = TRY(stamp(conn));
  if (kept) {
    auto model = std::static_pointer_cast<const ReadModel>(kept);
    if (model->stamp_ == now) return model;
    kept.reset();  // the old one goes before the new one is read
  }
  auto built = TRY(build(conn));
  kept = built;
  return std::shared_ptr<const ReadModel>(std::move(built));
}

Result<std::shared_ptr<const ReadModel>> ReadModel::kept(db::Connection& conn) {
  std::shared_ptr<void>& kept = conn.derived_state();
  if (!kept) return nullptr;
  auto now = TRY(stamp(conn));
  auto model = std::static_pointer_cast<const ReadModel>(kept);
  if (model->stamp_ == now) return model;
  return nullptr;
}

ReadModel::FilterKey ReadModel::key_of(const TurnFilter& f, bool with_window) {
  return {effective_agents(f), effective_kinds(f), f.recent,
          with_window ? f.since_ms : std::nullopt, with_window ? f.until_ms : std::nullopt};
}

template <typename Value>
const Value* ReadModel::KeptAnswers<Value>::find(const FilterKey& key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

template <typename Value>
void ReadModel::KeptAnswers<Value>::add(FilterKey key, Value value) {
  if (entries.size() == limit) entries.erase(entries.begin());
  entries.emplace_back(std::move(key), std::move(value));
}

// Each computes outside the lock: a count asks session_ids, which takes it.
Result<std::vector<int64_t>> ReadModel::session_ids(db::Connection& conn,
                                                    const TurnFilter& f) const {
  auto key = key_of(f, /*with_window=*/false);
  {
    std::lock_guard lock(kept_mutex_);
    if (const auto* ids = selections_.find(key)) return *ids;
  }
  auto ids = TRY(select_session_ids(conn, f));
  std::lock_guard lock(kept_mutex_);
  selections_.add(std::move(key), ids);
  return ids;
}

Result<int64_t> ReadModel::turn_count(const TurnFilter& f,
                                      const std::function<Result<int64_t>()>& compute) const {
  auto key = key_of(f, /*with_window=*/true);
  {
    std::lock_guard lock(kept_mutex_);
    if (const auto* turns = counts_.find(key)) return *turns;
  }
  auto turns = TRY(compute());
  std::lock_guard lock(kept_mutex_);
  counts_.add(std::move(key), turns);
  return turns;
}

Result<ReadModel::Summaries> ReadModel::cache_summaries(
    const std::function<Result<Summaries>()>& compute) const {
  {
    std::lock_guard lock(kept_mutex_);
    if (summaries_) return *summaries_;
  }
  auto summaries = TRY(compute());
  std::lock_guard lock(kept_mutex_);
  summaries_ = summaries;
  return summaries;
}

// A turn-side table's rows come a turn at a time (they are written turn by
// turn), so a part keeps the turn of each run of rows rather than an id per
// row.
using Runs = std::vector<std::pair<int64_t, size_t>>;  // turn id, rows
void count_run(Runs& runs, int64_t turn_id) {
  if (runs.empty() || runs.back().first != turn_id) runs.emplace_back(turn_id, 0);
  ++runs.back().second;
}

// The rows of tool_stats or model_stats as the cache gives them, with the
// error of each row that did not read; their names in a set of the part's
// own, which the model then keeps.
template <typename Fact>
struct ReadModel::StatPart {
  std::vector<Fact> facts;
  Runs runs;
  std::vector<std::pair<size_t, model::CoreError>> errors;  // by row
  std::unordered_set<std::string> names;

  std::string_view keep(std::string_view name) { return *names.emplace(name).first; }
};

// The start-step latencies of a run of step ids, in id order.
struct ReadModel::LatencyPart {
  std::vector<int64_t> latencies;
  Runs runs;
  std::vector<std::pair<int64_t, model::CoreError>> errors;  // by turn id
};

// The benchmark labels by turn key.
struct ReadModel::Labels {
  LabelMap by_key;
};

// Room for every turn, filled by at most two parts at once: one from the
// bottom, one from the top, so that neither needs to know how many the other
// reads. Beside each turn, what it joins its session and label on. A part
// claims its places in batches, so that two parts that read different states
// (which the build then throws away) never write the same place.
struct ReadModel::TurnSlots {
  // A turn's `session` is kNone until the join when its session rowid did
  // not read.
  struct JoinKey {
    int64_t session_rowid = 0;
    int64_t ordinal = 0;
  };
  std::vector<Turn> turns;
  std::vector<JoinKey> keys;
  std::atomic<size_t> claimed{0};

  explicit TurnSlots(size_t n) : turns(n), keys(n) {}
  // Room for one more turn, or false when there is none.
  bool claim() { return claimed.fetch_add(1, std::memory_order_relaxed) < turns.size(); }
};

// What one part of the turns read: how many places it filled, whether it
// found no room for a row, the errors of its rows by place, and its texts,
// which the join moves into the model's.
struct ReadModel::TurnPart {
  size_t count = 0;
  bool out_of_room = false;
  std::vector<std::pair<size_t, model::CoreError>> errors;
  TextPool texts;
};

// Everything the build reads beside the turns.
struct ReadModel::Parts {
  Labels labels;
  std::vector<TurnPart> turns;
  StatPart<ToolFact> tools;
  StatPart<ModelFact> models;
  std::vector<LatencyPart> latencies;
};

namespace {

// Where the turns statement's columns are: their places in the turn row,
// found by name in the column table. The cells are read in the row's order,
// so that a row fails with the first cell that does not read, as there.
struct TurnPlaces {
  int id = turn_column_at("id");
  int session_rowid = turn_column_at("session_rowid");
  int ordinal = turn_column_at("ordinal");
  int started_ms = turn_column_at("started_ms");
  int ended_ms = turn_column_at("ended_ms");
  int marker_ms = turn_column_at("marker_ms");
  int end_reason = turn_column_at("end_reason");
  int model_ms = turn_column_at("model_ms");
  int tool_ms = turn_column_at("tool_ms");
  int interaction_ms = turn_column_at("interaction_ms");
  int other_ms = turn_column_at("other_ms");
  int step_count = turn_column_at("step_count");
  int steps_with_usage = turn_column_at("steps_with_usage");
  int tool_call_count = turn_column_at("tool_call_count");
  int tool_fail_count = turn_column_at("tool_fail_count");
  int model_error_count = turn_column_at("model_error_count");
  int input_tokens = turn_column_at("input_tokens");
  int output_tokens = turn_column_at("output_tokens");
  int cached_tokens = turn_column_at("cached_tokens");
  int reasoning_tokens = turn_column_at("reasoning_tokens");
  int cost = turn_column_at("cost");
  int cost_unit = turn_column_at("cost_unit");
  int context = turn_column_at("context_json");
  int reported_ms = turn_column_at("reported_ms");
  int duration_source = turn_column_at("duration_source");
  int split = turn_column_at("split");
};
const TurnPlaces& turn_places() {
  static const TurnPlaces places;
  return places;
}

constexpr std::pair<int64_t, int64_t> kEveryId{INT64_MIN, INT64_MAX};

// A table's ids cut in two at the middle of their span; the halves cover
// every id.
Result<std::array<std::pair<int64_t, int64_t>, 2>> id_halves(db::Connection& conn,
                                                             std::string_view table) {
  // Two statements: SQLite finds one end of the rowid at a time directly.
  auto end = [&](std::string_view which) -> Result<std::optional<int64_t>> {
    auto stmt = TRY(conn.prepare_cached(fmt::format("SELECT {}(id) FROM {}", which, table)));
    if (!TRY(stmt.step())) return std::nullopt;
    return stmt.get_optional_i64(0);
  };
  auto low = TRY(end("MIN"));
  auto high = TRY(end("MAX"));
  int64_t middle = INT64_MAX;
  if (low && high) middle = *low + (*high - *low) / 2;
  if (middle == INT64_MAX) return std::array{kEveryId, std::pair{INT64_MAX, INT64_MAX}};
  return std::array{std::pair{INT64_MIN, middle}, std::pair{middle + 1, INT64_MAX}};
}

}  // namespace

Result<ReadModel::StatPart<ToolFact>> ReadModel::read_tool_rows(db::Connection& conn) {
  StatPart<ToolFact> part;
  part.facts.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM tool_stats")));
  auto stmt = TRY(conn.prepare_cached("SELECT turn_id, tool, calls, failures, ms FROM tool_stats"));
  for (;;) {
    if (!TRY(stmt.step())) return part;
    RowReader r(stmt);
    count_run(part.runs, r.i64(0));
    std::string_view name = part.keep(r.text_view(1));
    part.facts.push_back({.tool = name, .calls = r.i64(2), .failures = r.i64(3), .ms = r.f64(4)});
    if (r.error()) part.errors.emplace_back(part.facts.size() - 1, *r.error());
  }
}

Result<ReadModel::StatPart<ModelFact>> ReadModel::read_model_rows(db::Connection& conn) {
  StatPart<ModelFact> part;
  part.facts.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM model_stats")));
  auto stmt =
      TRY(conn.prepare_cached("SELECT turn_id, model, steps, ms, input_tokens, output_tokens, cost "
                              "FROM model_stats"));
  for (;;) {
    if (!TRY(stmt.step())) return part;
    RowReader r(stmt);
    count_run(part.runs, r.i64(0));
    std::string_view name = part.keep(r.text_view(1));
    part.facts.push_back({.model = name,
                          .steps = r.i64(2),
                          .ms = r.f64(3),
                          .input_tokens = r.f64(4),
                          .output_tokens = r.f64(5),
                          .cost = r.f64(6)});
    if (r.error()) part.errors.emplace_back(part.facts.size() - 1, *r.error());
  }
}

Result<ReadModel::LatencyPart> ReadModel::read_latency_rows(db::Connection& conn,
                                                            std::pair<int64_t, int64_t> ids) {
  LatencyPart part;
  auto stmt = TRY(conn.prepare_cached(
      "SELECT turn_id, duration_ms FROM steps WHERE is_step_start = 1 AND id BETWEEN ? AND ?"));
  TRY(stmt.bind_all(ids.first, ids.second));
  for (;;) {
    if (!TRY(stmt.step())) return part;
    auto turn_id = TRY(stmt.get_i64(0));
    auto ms = stmt.get_i64(1);
    if (!ms) {
      part.errors.emplace_back(turn_id, std::move(ms.error()));
      continue;
    }
    part.latencies.push_back(*ms);
    count_run(part.runs, turn_id);
  }
}

namespace {

// Runs `work` on a connection of its own to `file`, in a read transaction of
// its own; none when the file cannot be opened so.
template <typename Work>
auto beside(const std::string& file, Work work) {
  using R = std::invoke_result_t<Work&, db::Connection&>;
  return std::async(std::launch::async,
                    [file, work = std::move(work)]() mutable -> std::optional<R> {
                      auto helper = db::Connection::open_existing(file);
                      if (!helper || !helper->set_busy_timeout(5000)) return std::nullopt;
                      // A part reads each page once: a page cache would only hold memory.
                      if (!helper->execute_batch("PRAGMA cache_size = -256")) return std::nullopt;
                      auto read_tx = helper->begin();
                      if (!read_tx) return std::nullopt;
                      return work(*helper);
                    });
}

}  // namespace

Result<std::shared_ptr<ReadModel>> ReadModel::build_alone(db::Connection& conn) {
  // One read transaction: every part of the model from the same state. A
  // caller already inside one reads in its own.
  std::optional<db::Transaction> tx;
  if (conn.in_autocommit()) tx.emplace(TRY(conn.begin()));
  auto model = std::make_shared<ReadModel>();
  model->stamp_ = TRY(stamp(conn));
  Parts parts;
  TurnSlots slots(TRY(row_count(conn, "SELECT COUNT(*) FROM turns")));
  TRY(model->load_session_rows(conn));
  parts.labels = TRY(model->load_sessions(conn));
  parts.turns.push_back(TRY(read_turns(conn, kEveryId, slots, /*from_top=*/false)));
  parts.tools = TRY(read_tool_rows(conn));
  parts.models = TRY(read_model_rows(conn));
  parts.latencies.push_back(TRY(read_latency_rows(conn, kEveryId)));
  if (tx) TRY(tx->commit());
  if (parts.turns[0].count != slots.turns.size())
    return std::unexpected(model::CoreError::database("the turns changed while they were read"));
  model->join_turns(slots, parts.labels, parts.turns);
  model->absorb(parts);
  return model;
}

Result<std::shared_ptr<ReadModel>> ReadModel::build(db::Connection& conn) {
  // Each table, and each half of the two largest, is read on a connection
  // of its own to the file while this one reads half of the turns. They all
  // read the same state when no other connection committed from the start
  // of this one's transaction to the end of every read: its data_version
  // tells. Otherwise, and for a caller inside a transaction of its own or a
  // file that cannot be opened twice, everything is read here.
  const std::string file = conn.file_name();
  if (file.empty() || !conn.in_autocommit()) return build_alone(conn);
  auto tx = TRY(conn.begin());
  auto model = std::make_shared<ReadModel>();
  ReadModel& m = *model;
  m.stamp_ = TRY(stamp(conn));
  TurnSlots slots(TRY(row_count(conn, "SELECT COUNT(*) FROM turns")));
  const auto turn_ids = TRY(id_halves(conn, "turns"));
  const auto step_ids = TRY(id_halves(conn, "steps"));
  // Every future waits for its work when it goes, before what the work uses.
  auto sessions = beside(file, [&m](db::Connection& c) { return m.load_sessions(c); });
  auto session_rows = beside(file, [&m](db::Connection& c) { return m.load_session_rows(c); });
  auto tools = beside(file, &read_tool_rows);
  auto models = beside(file, &read_model_rows);
  auto latencies_low =
      beside(file, [ids = step_ids[0]](db::Connection& c) { return read_latency_rows(c, ids); });
  auto latencies_high =
      beside(file, [ids = step_ids[1]](db::Connection& c) { return read_latency_rows(c, ids); });
  auto turns_high = beside(file, [&slots, ids = turn_ids[1]](db::Connection& c) {
    return read_turns(c, ids, slots, /*from_top=*/true);
  });
  auto turns_low = read_turns(conn, turn_ids[0], slots, /*from_top=*/false);
  auto labels = sessions.get();
  auto rows = session_rows.get();
  auto high = turns_high.get();
  auto tool_part = tools.get();
  auto model_part = models.get();
  auto low_latencies = latencies_low.get();
  auto high_latencies = latencies_high.get();
  TRY(tx.commit());
  if (!labels || !rows || !high || !tool_part || !model_part || !low_latencies || !high_latencies ||
      TRY(stamp(conn)).data_version != m.stamp_.data_version)
    return build_alone(conn);
  // A part that failed fails the build, in the order the parts are read alone.
  Parts parts;
  TRY(std::move(*rows));
  parts.labels = TRY(std::move(*labels));
  if (!turns_low) return std::unexpected(std::move(turns_low.error()));
  parts.turns.push_back(std::move(*turns_low));
  parts.turns.push_back(TRY(std::move(*high)));
  // Parts that read different states do not fill the places exactly.
  if (parts.turns[0].out_of_room || parts.turns[1].out_of_room ||
      parts.turns[0].count + parts.turns[1].count != slots.turns.size())
    return build_alone(conn);
  parts.tools = TRY(std::move(*tool_part));
  parts.models = TRY(std::move(*model_part));
  parts.latencies.push_back(TRY(std::move(*low_latencies)));
  parts.latencies.push_back(TRY(std::move(*high_latencies)));
  m.join_turns(slots, parts.labels, parts.turns);
  m.absorb(parts);
  return model;
}

uint32_t ReadModel::TextPool::intern(std::string_view text) {
  auto it = ids_.find(text);
  if (it == ids_.end()) {
    it = ids_.emplace(std::string(text), static_cast<uint32_t>(texts_.size())).first;
    texts_.push_back(it->first);
  }
  return it->second;
}

uint32_t ReadModel::turn_index(int64_t id) const {
  if (!turn_at_.empty()) {
    if (id < first_turn_id_ || static_cast<uint64_t>(id - first_turn_id_) >= turn_at_.size())
      return kNone;
    return turn_at_[static_cast<size_t>(id - first_turn_id_)];
  }
  auto it =
      std::lower_bound(turn_ids_.begin(), turn_ids_.end(), std::pair<int64_t, uint32_t>(id, 0));
  return it != turn_ids_.end() && it->first == id ? it->second : kNone;
}

TurnFacts ReadModel::facts(const Turn& t) const {
  auto present = [&](Present bit, double v) {
    return (t.present & bit) ? std::optional<double>(v) : std::nullopt;
  };
  return {.id = t.id,
          .session = &sessions_[t.session].facts,
          .started_ms = t.started_ms,
          .ended_ms = t.ended_ms,
          .has_marker = (t.present & kMarker) != 0,
          .end_reason = text(t.end_reason),
          .measures = t.measures,
          .input_tokens = present(kInput, t.input_tokens),
          .output_tokens = present(kOutput, t.output_tokens),
          .cached_tokens = present(kCached, t.cached_tokens),
          .reasoning_tokens = present(kReasoning, t.reasoning_tokens),
          .cost = present(kCost, t.cost),
          .cost_unit = text(t.cost_unit),
          .has_context = (t.present & kContext) != 0,
          .benchmark_label = text(t.label),
          .duration_source = t.duration_source,
          .split = t.split,
          .tools = std::span<const ToolFact>(tools_).subspan(t.tools_begin, t.tools_count),
          .models = std::span<const ModelFact>(models_).subspan(t.models_begin, t.models_count)};
}

void ReadModel::poison(uint32_t at, model::CoreError error) {
  Turn& turn = turns_[at];
  if (turn.poisoned) return;  // the first error of a turn is its error
  turn.poisoned = true;
  poisoned_.emplace(turn.id, std::move(error));
}

void ReadModel::poison_stats(uint32_t at, model::CoreError error) {
  Turn& turn = turns_[at];
  if (turn.stats_poisoned) return;
  turn.stats_poisoned = true;
  stats_poisoned_.emplace(turn.id, std::move(error));
}

Result<void> ReadModel::load_session_rows(db::Connection& conn) {
  session_rows_.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM sessions")));
  auto stmt = TRY(conn.prepare_cached(all_session_rows_sql()));
  auto columns = TRY(session_row_columns(stmt));
  auto id_column = TRY(stmt.column_index("id"));
  auto kind_column = TRY(stmt.column_index("kind"));
  auto mtime_column = TRY(stmt.column_index("mtime_ms"));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto id = TRY(stmt.get_i64(id_column));
    auto mtime = TRY(stmt.get_i64(mtime_column));
    session_rows_.push_back(
        {id, mtime, raw_text(stmt, kind_column), map_session_row(stmt, columns)});
  }
  // Newest source file first, then larger id: the session statements' order.
  std::sort(session_rows_.begin(), session_rows_.end(),
            [](const SessionEntry& a, const SessionEntry& b) {
              if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
              return a.id > b.id;
            });
  session_row_at_.reserve(session_rows_.size());
  for (size_t i = 0; i < session_rows_.size(); ++i)
    session_row_at_.emplace(session_rows_[i].id, static_cast<uint32_t>(i));
  return {};
}

// The sessions, with the labels that the turns then join on: this part
// alone writes the model's texts while the build reads.
Result<ReadModel::Labels> ReadModel::load_sessions(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached(kSessionsSql));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto id = TRY(stmt.get_i64(0));
    RowReader r(stmt);
    SessionSide side;
    side.kind = raw_text(stmt, 3);
    side.facts.rowid = id;
    side.facts.session_id = *text(texts_.intern(r.text_view(2)));
    side.facts.kind = r.session_kind(3, "kind");
    side.facts.title = text(texts_.intern(r.optional_text_view(4)));
    side.facts.group = text(texts_.intern(r.optional_text_view(5)));
    side.facts.agent = r.agent(7, "agent");
    (void)r.optional_text_view(8);
    (void)r.i64(9);
    side.error = r.error();
    session_at_.emplace(id, static_cast<uint32_t>(sessions_.size()));
    sessions_.push_back(std::move(side));
  }
  return Labels{TRY(load_labels(conn))};
}

Result<ReadModel::TurnPart> ReadModel::read_turns(db::Connection& conn,
                                                  std::pair<int64_t, int64_t> ids, TurnSlots& slots,
                                                  bool from_top) {
  static const std::string up = turns_sql() + " WHERE t.id BETWEEN ? AND ? ORDER BY t.id";
  static const std::string down = turns_sql() + " WHERE t.id BETWEEN ? AND ? ORDER BY t.id DESC";
  TurnPart part;
  auto stmt = TRY(conn.prepare_cached(from_top ? down : up));
  TRY(stmt.bind_all(ids.first, ids.second));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    if (!slots.claim()) {
      part.out_of_room = true;
      break;
    }
    const size_t at = from_top ? slots.turns.size() - 1 - part.count : part.count;
    ++part.count;
    Turn& turn = slots.turns[at];
    TurnSlots::JoinKey& key = slots.keys[at];
    const TurnPlaces& c = turn_places();
    turn.id = TRY(stmt.get_i64(c.id));
    auto session_rowid = stmt.get_i64(c.session_rowid);
    if (session_rowid)
      key.session_rowid = *session_rowid;
    else
      turn.session = kNone;
    RowReader r(stmt);
    auto keep = [&](Present bit, std::optional<double> v, double& into) {
      if (!v) return;
      turn.present |= bit;
      into = *v;
    };
    key.ordinal = r.i64(c.ordinal);
    turn.started_ms = r.i64(c.started_ms);
    turn.ended_ms = r.i64(c.ended_ms);
    if (r.optional_i64(c.marker_ms)) turn.present |= kMarker;
    turn.end_reason = part.texts.intern(r.optional_text_view(c.end_reason));
    model::TurnMeasures& m = turn.measures;
    m.model_ms = r.i64(c.model_ms);
    m.tool_ms = r.i64(c.tool_ms);
    m.interaction_ms = r.i64(c.interaction_ms);
    m.other_ms = r.i64(c.other_ms);
    m.step_count = r.i64(c.step_count);
    m.steps_with_usage = r.i64(c.steps_with_usage);
    m.tool_call_count = r.i64(c.tool_call_count);
    m.tool_fail_count = r.i64(c.tool_fail_count);
    m.model_error_count = r.i64(c.model_error_count);
    keep(kInput, r.optional_f64(c.input_tokens), turn.input_tokens);
    keep(kOutput, r.optional_f64(c.output_tokens), turn.output_tokens);
    keep(kCached, r.optional_f64(c.cached_tokens), turn.cached_tokens);
    keep(kReasoning, r.optional_f64(c.reasoning_tokens), turn.reasoning_tokens);
    keep(kCost, r.optional_f64(c.cost), turn.cost);
    turn.cost_unit = part.texts.intern(r.optional_text_view(c.cost_unit));
    auto context = r.context(c.context);
    (void)r.optional_i64(c.reported_ms);
    turn.duration_source = r.duration_source(c.duration_source, "duration_source");
    turn.split = r.duration_source(c.split, "split");
    // Read, so that a snapshot that does not read fails its turn, but not kept.
    if (context) turn.present |= kContext;
    if (r.error()) part.errors.emplace_back(at, *r.error());
  }
  if (from_top) std::reverse(part.errors.begin(), part.errors.end());
  return part;
}

void ReadModel::join_turns(TurnSlots& slots, const Labels& labels, std::vector<TurnPart>& parts) {
  // Each part's texts by the model's ids; the parts lie bottom first.
  std::vector<std::vector<uint32_t>> ids(parts.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    const TextPool& own = parts[p].texts;
    for (uint32_t i = 0; i < own.size(); ++i) ids[p].push_back(texts_.intern(*own.text(i)));
  }
  auto remap = [&](const std::vector<uint32_t>& by, uint32_t id) {
    return id == kNone ? kNone : by[id];
  };
  std::vector<std::pair<size_t, model::CoreError>> errors;
  for (TurnPart& part : parts)
    for (auto& e : part.errors) errors.push_back(std::move(e));
  auto error_at = errors.begin();
  std::vector<Turn>& read = slots.turns;
  const size_t low_count = parts.front().count;
  std::vector<std::pair<uint32_t, model::CoreError>> failed;
  size_t kept = 0;
  for (size_t i = 0; i < read.size(); ++i) {
    std::optional<model::CoreError> row_error;
    if (error_at != errors.end() && error_at->first == i)
      row_error = std::move((error_at++)->second);
    const TurnSlots::JoinKey& key = slots.keys[i];
    if (read[i].session == kNone) continue;  // joins no session
    auto session = session_at_.find(key.session_rowid);
    if (session == session_at_.end()) continue;
    const SessionSide& side = sessions_[session->second];
    Turn turn = read[i];
    const auto& by = ids[i < low_count ? 0 : parts.size() - 1];
    turn.session = session->second;
    turn.end_reason = remap(by, turn.end_reason);
    turn.cost_unit = remap(by, turn.cost_unit);
    // The session's columns come first in a turn row, then the label's.
    std::optional<model::CoreError> error = side.error;
    if (!error && !labels.by_key.empty()) {
      auto label = labels.by_key.find(LabelKey{std::string(model::to_text(side.facts.agent)),
                                               std::string(side.facts.session_id), key.ordinal,
                                               turn.started_ms});
      if (label != labels.by_key.end()) {
        if (!label->second)
          error = label->second.error();
        else
          turn.label =
              label->second->has_value() ? texts_.intern(std::string_view(**label->second)) : kNone;
      }
    }
    if (!error && row_error) error = std::move(row_error);
    read[kept] = turn;
    if (error) failed.emplace_back(static_cast<uint32_t>(kept), std::move(*error));
    ++kept;
  }
  read.resize(kept);
  slots.keys = {};
  turns_ = std::move(read);
  for (auto& [at, error] : failed) poison(at, std::move(error));
  order_turns();
}

// Puts each turn's parts in `pool` together, `owners` naming each part's
// turn, in `before` order within a turn, and gives each turn its range. The
// ranges follow the turns' order, so that a walk over the turns reads the
// pool from one end to the other. A turn's parts keep the order they were
// read in when that is already in `before` order (the statements give them
// so), else they are sorted stably.
template <typename Part, typename Before, typename Range>
void group_parts(std::vector<Part>& pool, const std::vector<uint32_t>& owners, size_t turn_count,
                 Before before, Range range) {
  std::vector<uint32_t> start(turn_count + 1, 0);
  for (uint32_t owner : owners) ++start[owner + 1];
  for (size_t t = 0; t < turn_count; ++t) start[t + 1] += start[t];
  // Where each part goes; then each cycle of that permutation is walked once.
  std::vector<uint32_t> to(pool.size());
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < pool.size(); ++i) to[i] = next[owners[i]]++;
  }
  for (size_t i = 0; i < pool.size(); ++i) {
    while (to[i] != i) {
      const uint32_t j = to[i];
      std::swap(pool[i], pool[j]);
      std::swap(to[i], to[j]);
    }
  }
  for (size_t t = 0; t < turn_count; ++t) {
    auto [begin, count] = range(static_cast<uint32_t>(t));
    begin = start[t];
    count = start[t + 1] - start[t];
    auto first = pool.begin() + begin;
    auto last = first + count;
    if (!std::is_sorted(first, last, before)) std::stable_sort(first, last, before);
  }
}

// Newest start first, then larger id: the turn statements' order. The keys
// are sorted, and the turns moved into their places in place, cycle by cycle.
void ReadModel::order_turns() {
  struct Key {
    int64_t started_ms;
    int64_t id;
    uint32_t at;
  };
  std::vector<Key> keys;
  keys.reserve(turns_.size());
  for (size_t i = 0; i < turns_.size(); ++i)
    keys.push_back({turns_[i].started_ms, turns_[i].id, static_cast<uint32_t>(i)});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.started_ms != b.started_ms) return a.started_ms > b.started_ms;
    return a.id > b.id;
  });
  // Position i takes the turn from keys[i].at; each cycle of that
  // permutation is walked once, with one turn held aside.
  std::vector<char> placed(turns_.size(), 0);
  for (size_t start = 0; start < keys.size(); ++start) {
    if (placed[start]) continue;
    Turn held = turns_[start];
    size_t i = start;
    while (keys[i].at != start) {
      turns_[i] = turns_[keys[i].at];
      placed[i] = 1;
      i = keys[i].at;
    }
    turns_[i] = held;
    placed[i] = 1;
  }
  index_turns();
}

void ReadModel::index_turns() {
  if (turns_.empty()) return;
  auto [low, high] = std::minmax_element(turns_.begin(), turns_.end(),
                                         [](const Turn& a, const Turn& b) { return a.id < b.id; });
  // A table from the smallest id costs 4 bytes an id, the pairs 16 a turn.
  const uint64_t span = static_cast<uint64_t>(high->id) - static_cast<uint64_t>(low->id);
  if (span < 4 * static_cast<uint64_t>(turns_.size())) {
    first_turn_id_ = low->id;
    turn_at_.assign(span + 1, kNone);
    for (size_t i = 0; i < turns_.size(); ++i)
      turn_at_[static_cast<size_t>(turns_[i].id - first_turn_id_)] = static_cast<uint32_t>(i);
    return;
  }
  turn_ids_.reserve(turns_.size());
  for (size_t i = 0; i < turns_.size(); ++i)
    turn_ids_.emplace_back(turns_[i].id, static_cast<uint32_t>(i));
  std::sort(turn_ids_.begin(), turn_ids_.end());
}

namespace {

// A turn's place by id, for statements that give a turn's rows together:
// the last one found is asked first.
class TurnFinder {
 public:
  template <typename Lookup>
  uint32_t operator()(int64_t id, Lookup lookup) {
    if (!known_ || id != last_id_) {
      last_ = lookup(id);
      last_id_ = id;
      known_ = true;
    }
    return last_;
  }

 private:
  bool known_ = false;
  int64_t last_id_ = 0;
  uint32_t last_ = 0;
};

}  // namespace

namespace {

// Keeps in `parts` the rows of the runs whose turn is in the model, in place,
// naming each kept row's turn in `owners`; a row with an error fails its turn
// instead (`fail`). `parts` is cut to what it keeps.
template <typename Part, typename Lookup, typename Fail>
void keep_runs(std::vector<Part>& parts, const std::vector<std::pair<int64_t, size_t>>& runs,
               const std::vector<std::pair<size_t, model::CoreError>>& errors,
               std::vector<uint32_t>& owners, uint32_t none, Lookup lookup, Fail fail) {
  TurnFinder turn_of;
  auto error = errors.begin();
  size_t kept = 0, row = 0;
  for (const auto& [turn_id, count] : runs) {
    const uint32_t at = turn_of(turn_id, lookup);
    for (size_t end = row + count; row < end; ++row) {
      const bool failed = error != errors.end() && error->first == row;
      if (failed) ++error;
      if (at == none) continue;
      if (failed) {
        fail(at, std::prev(error)->second);
        continue;
      }
      parts[kept++] = parts[row];
      owners.push_back(at);
    }
  }
  parts.resize(kept);
}

}  // namespace

void ReadModel::absorb(Parts& parts) {
  // The two touch different members (of the turns too): the latencies are
  // matched on a thread of their own.
  auto latencies = std::async(std::launch::async, [&] { absorb_latencies(parts.latencies); });
  absorb_stats(parts.tools, parts.models);
  latencies.get();
}

void ReadModel::absorb_stats(StatPart<ToolFact>& tools, StatPart<ModelFact>& models) {
  // A statistics row that does not map fails its turn's statistics, as
  // reading them did; rows of turns not in the model are nobody's.
  auto lookup = [this](int64_t id) { return turn_index(id); };
  auto fail = [this](uint32_t at, const model::CoreError& e) { poison_stats(at, e); };
  auto by_name = [](const auto& a, const auto& b) { return stat_key(a) < stat_key(b); };
  tool_names_ = std::move(tools.names);
  model_names_ = std::move(models.names);
  {
    std::vector<uint32_t> owners;
    owners.reserve(tools.facts.size());
    tools_ = std::move(tools.facts);
    keep_runs(tools_, tools.runs, tools.errors, owners, kNone, lookup, fail);
    group_parts(tools_, owners, turns_.size(), by_name, [this](uint32_t at) {
      return std::tie(turns_[at].tools_begin, turns_[at].tools_count);
    });
  }
  {
    std::vector<uint32_t> owners;
    owners.reserve(models.facts.size());
    models_ = std::move(models.facts);
    keep_runs(models_, models.runs, models.errors, owners, kNone, lookup, fail);
    group_parts(models_, owners, turns_.size(), by_name, [this](uint32_t at) {
      return std::tie(turns_[at].models_begin, turns_[at].models_count);
    });
  }
}

void ReadModel::absorb_latencies(std::vector<LatencyPart>& parts) {
  auto lookup = [this](int64_t id) { return turn_index(id); };
  // The parts in id order, as one statement over every id gave them; the
  // first part's vector becomes the model's.
  LatencyPart all = std::move(parts.front());
  size_t total = all.latencies.size();
  for (size_t p = 1; p < parts.size(); ++p) total += parts[p].latencies.size();
  all.latencies.reserve(total);
  for (size_t p = 1; p < parts.size(); ++p) {
    LatencyPart& part = parts[p];
    all.latencies.insert(all.latencies.end(), part.latencies.begin(), part.latencies.end());
    part.latencies = {};
    for (const auto& run : part.runs) {
      if (!all.runs.empty() && all.runs.back().first == run.first)
        all.runs.back().second += run.second;
      else
        all.runs.push_back(run);
    }
    for (auto& e : part.errors) all.errors.push_back(std::move(e));
  }
  std::vector<uint32_t> owners;
  owners.reserve(all.latencies.size());
  // A latency that did not read is kept by turn id, apart.
  latencies_ = std::move(all.latencies);
  keep_runs(latencies_, all.runs, {}, owners, kNone, lookup,
            [](uint32_t, const model::CoreError&) {});
  TurnFinder turn_of;
  for (auto& [turn_id, error] : all.errors) {
    if (turn_of(turn_id, lookup) != kNone) latency_errors_.try_emplace(turn_id, std::move(error));
  }
  // A turn's latencies are summarised, never listed: their order is free.
  group_parts(
      latencies_, owners, turns_.size(), [](int64_t, int64_t) { return false; },
      [this](uint32_t at) {
        return std::tie(turns_[at].latencies_begin, turns_[at].latencies_count);
      });
  latencies_.shrink_to_fit();
}

Result<std::vector<const SessionRow*>> ReadModel::session_rows(
    std::span<const int64_t> session_ids, std::span<const model::SessionKind> kinds) const {
  auto kind_texts = session_kinds_to_text(kinds);
  std::vector<uint32_t> picked;
  picked.reserve(session_ids.size());
  for (int64_t id : session_ids) {
    auto it = session_row_at_.find(id);
    if (it != session_row_at_.end()) picked.push_back(it->second);
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<const SessionRow*> rows;
  rows.reserve(picked.size());
  for (uint32_t at : picked) {
    const SessionEntry& entry = session_rows_[at];
    if (!entry.kind || !kind_listed(kind_texts, *entry.kind)) continue;
    if (!entry.row) return std::unexpected(entry.row.error());
    rows.push_back(&*entry.row);
  }
  return rows;
}

Result<void> ReadModel::for_each_turn(std::span<const int64_t> session_ids, const TurnFilter& f,
                                      const TurnVisitor& visit, bool with_stats) const {
  const auto kind_texts = session_kinds_to_text(effective_kinds(f));
  // A session is walked when it is selected and its kind is asked for.
  std::vector<char> walked(sessions_.size(), 0);
  for (int64_t id : session_ids) {
    auto it = session_at_.find(id);
    if (it == session_at_.end()) continue;
    const SessionSide& side = sessions_[it->second];
    walked[it->second] = side.kind && kind_listed(kind_texts, *side.kind);
  }

  // The window is a run of the start-ordered turns.
  auto first = turns_.begin();
  auto last = turns_.end();
  if (f.until_ms)
    first = std::partition_point(first, last,
                                 [&](const Turn& t) { return t.started_ms >= *f.until_ms; });
  if (f.since_ms)
    last = std::partition_point(first, last,
                                [&](const Turn& t) { return t.started_ms >= *f.since_ms; });
  for (auto it = first; it != last; ++it) {
    if (!walked[it->session]) continue;
    // The row's own error comes first, as the row is read before its statistics.
    if (it->poisoned) return std::unexpected(poisoned_.at(it->id));
    if (with_stats && it->stats_poisoned) return std::unexpected(stats_poisoned_.at(it->id));
    if (!visit(facts(*it))) return {};
  }
  return {};
}

Result<std::span<const int64_t>> ReadModel::step_latencies(int64_t turn_id) const {
  const uint32_t at = turn_index(turn_id);
  if (at == kNone) return std::span<const int64_t>();
  if (auto error = latency_errors_.find(turn_id); error != latency_errors_.end())
    return std::unexpected(error->second);
  const Turn& t = turns_[at];
  return std::span<const int64_t>(latencies_).subspan(t.latencies_begin, t.latencies_count);
}

Result<std::unordered_map<int64_t, model::ContextUsage>> ReadModel::turn_contexts(
    db::Connection& conn, std::span<const int64_t> turn_ids) {
  std::unordered_map<int64_t, model::ContextUsage> out;
  for (size_t begin = 0; begin < turn_ids.size(); begin += kIdChunk) {
    auto chunk = turn_ids.subspan(begin, std::min(kIdChunk, turn_ids.size() - begin));
    auto stmt = TRY(conn.prepare_cached("SELECT id, context_json FROM turns WHERE id IN " +
                                        sql_placeholders(chunk.size())));
    TRY(Binder(stmt).values(chunk).finish());
    for (;;) {
      if (!TRY(stmt.step())) break;
      RowReader r(stmt);
      const int64_t id = r.i64(0);
      auto context = r.context(1);
      if (r.error()) return std::unexpected(*r.error());
      if (context) out.try_emplace(id, *context);
    }
  }
  return out;
}

}  // namespace kestrune::store
