#include "store/read_model.hpp"

#include <algorithm>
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
using Labels = std::unordered_map<LabelKey, Result<std::optional<std::string>>, LabelKeyHash>;

Result<Labels> load_labels(db::Connection& conn) {
  Labels labels;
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

// The rows of tool_stats, model_stats and the step latencies as the cache
// gives them, each with the error of a cell that did not read. The rows of a
// turn come together, so each table keeps the turn of each run of rows
// rather than an id per row, and the facts are those the model keeps, their
// names in a set of their own that the model then keeps too.
struct ReadModel::StatRows {
  using Runs = std::vector<std::pair<int64_t, size_t>>;  // turn id, rows
  std::vector<ToolFact> tools;
  std::vector<ModelFact> models;
  std::vector<int64_t> latencies;
  Runs tool_runs, model_runs, latency_runs;
  std::vector<std::pair<size_t, model::CoreError>> tool_errors, model_errors;  // by row
  std::vector<std::pair<int64_t, model::CoreError>> latency_errors;            // turn id
  std::unordered_set<std::string> names;

  std::string_view keep(std::string_view name) { return *names.emplace(name).first; }
  static void count(Runs& runs, int64_t turn_id) {
    if (runs.empty() || runs.back().first != turn_id) runs.emplace_back(turn_id, 0);
    ++runs.back().second;
  }
};

Result<ReadModel::StatRows> ReadModel::read_stat_rows(db::Connection& conn) {
  StatRows rows;
  {
    rows.tools.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM tool_stats")));
    auto stmt =
        TRY(conn.prepare_cached("SELECT turn_id, tool, calls, failures, ms FROM tool_stats"));
    for (;;) {
      if (!TRY(stmt.step())) break;
      RowReader r(stmt);
      StatRows::count(rows.tool_runs, r.i64(0));
      std::string_view name = rows.keep(r.text_view(1));
      rows.tools.push_back({.tool = name, .calls = r.i64(2), .failures = r.i64(3), .ms = r.f64(4)});
      if (r.error()) rows.tool_errors.emplace_back(rows.tools.size() - 1, *r.error());
    }
  }
  {
    rows.models.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM model_stats")));
    auto stmt = TRY(
        conn.prepare_cached("SELECT turn_id, model, steps, ms, input_tokens, output_tokens, cost "
                            "FROM model_stats"));
    for (;;) {
      if (!TRY(stmt.step())) break;
      RowReader r(stmt);
      StatRows::count(rows.model_runs, r.i64(0));
      std::string_view name = rows.keep(r.text_view(1));
      rows.models.push_back({.model = name,
                             .steps = r.i64(2),
                             .ms = r.f64(3),
                             .input_tokens = r.f64(4),
                             .output_tokens = r.f64(5),
                             .cost = r.f64(6)});
      if (r.error()) rows.model_errors.emplace_back(rows.models.size() - 1, *r.error());
    }
  }
  auto stmt =
      TRY(conn.prepare_cached("SELECT turn_id, duration_ms FROM steps WHERE is_step_start = 1"));
  for (;;) {
    if (!TRY(stmt.step())) break;
    auto turn_id = TRY(stmt.get_i64(0));
    auto ms = stmt.get_i64(1);
    if (!ms) {
      rows.latency_errors.emplace_back(turn_id, std::move(ms.error()));
      continue;
    }
    rows.latencies.push_back(*ms);
    StatRows::count(rows.latency_runs, turn_id);
  }
  return rows;
}

Result<std::shared_ptr<ReadModel>> ReadModel::build_alone(db::Connection& conn) {
  // One read transaction: every part of the model from the same state. A
  // caller already inside one reads in its own.
  std::optional<db::Transaction> tx;
  if (conn.in_autocommit()) tx.emplace(TRY(conn.begin()));
  auto model = std::make_shared<ReadModel>();
  model->stamp_ = TRY(stamp(conn));
  TRY(model->load_turn_side(conn));
  auto rows = TRY(read_stat_rows(conn));
  model->absorb(rows);
  if (tx) TRY(tx->commit());
  return model;
}

Result<void> ReadModel::load_turn_side(db::Connection& conn) {
  TRY(load_session_rows(conn));
  TRY(load_sessions(conn));
  return load_turns(conn);
}

void ReadModel::absorb(StatRows& rows) {
  absorb_stats(rows);
  absorb_latencies(rows);
}

Result<std::shared_ptr<ReadModel>> ReadModel::build(db::Connection& conn) {
  // The statistics and latencies, half of the work, are read on a second
  // connection to the file while this one reads the sessions and turns. Both
  // read the same state when no other connection committed from the start of
  // this one's transaction to the end of both reads: its data_version tells.
  // Otherwise, and for a caller inside a transaction of its own or a file
  // that cannot be opened twice, everything is read here.
  const std::string file = conn.file_name();
  if (file.empty() || !conn.in_autocommit()) return build_alone(conn);
  auto tx = TRY(conn.begin());
  auto model = std::make_shared<ReadModel>();
  model->stamp_ = TRY(stamp(conn));
  auto beside = std::async(std::launch::async, [file]() -> std::optional<Result<StatRows>> {
    auto helper = db::Connection::open_existing(file);
    if (!helper || !helper->set_busy_timeout(5000)) return std::nullopt;
    auto read_tx = helper->begin();
    if (!read_tx) return std::nullopt;
    return read_stat_rows(*helper);
  });
  auto own = model->load_turn_side(conn);
  auto rows = beside.get();
  TRY(std::move(own));
  TRY(tx.commit());
  if (!rows || TRY(stamp(conn)).data_version != model->stamp_.data_version)
    return build_alone(conn);
  auto read = TRY(std::move(*rows));
  model->absorb(read);
  return model;
}

uint32_t ReadModel::intern(std::string_view text) {
  auto it = text_ids_.find(text);
  if (it == text_ids_.end()) {
    it = text_ids_.emplace(std::string(text), static_cast<uint32_t>(texts_.size())).first;
    texts_.push_back(it->first);
  }
  return it->second;
}

uint32_t ReadModel::intern(std::optional<std::string_view> text) {
  return text ? intern(*text) : kNone;
}

std::optional<std::string_view> ReadModel::text(uint32_t id) const {
  if (id == kNone) return std::nullopt;
  return texts_[id];
}

uint32_t ReadModel::turn_index(int64_t id) const {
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
          .model_ms = t.model_ms,
          .tool_ms = t.tool_ms,
          .interaction_ms = t.interaction_ms,
          .other_ms = t.other_ms,
          .step_count = t.step_count,
          .steps_with_usage = t.steps_with_usage,
          .tool_call_count = t.tool_call_count,
          .tool_fail_count = t.tool_fail_count,
          .model_error_count = t.model_error_count,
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
  for (size_t i = 0; i < session_rows_.size(); ++i)
    session_row_at_.emplace(session_rows_[i].id, static_cast<uint32_t>(i));
  return {};
}

Result<void> ReadModel::load_sessions(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached(kSessionsSql));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) return {};
    auto id = TRY(stmt.get_i64(0));
    RowReader r(stmt);
    SessionSide side;
    side.kind = raw_text(stmt, 3);
    side.facts.rowid = id;
    side.facts.session_id = *text(intern(r.text_view(2)));
    side.facts.kind = r.session_kind(3, "kind");
    side.facts.title = text(intern(r.optional_text_view(4)));
    side.facts.group = text(intern(r.optional_text_view(5)));
    side.facts.agent = r.agent(7, "agent");
    (void)r.optional_text_view(8);
    (void)r.i64(9);
    side.error = r.error();
    session_at_.emplace(id, static_cast<uint32_t>(sessions_.size()));
    sessions_.push_back(std::move(side));
  }
}

Result<void> ReadModel::load_turns(db::Connection& conn) {
  auto labels = TRY(load_labels(conn));
  // Room for every turn at once: the turns are large, and a growing vector
  // would move them all several times.
  const size_t n = TRY(row_count(conn, "SELECT COUNT(*) FROM turns"));
  turns_.reserve(n);
  auto stmt = TRY(conn.prepare_cached(turns_sql()));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto id = TRY(stmt.get_i64(0));
    auto session_rowid = stmt.get_i64(1);
    if (!session_rowid) continue;  // joins no session
    auto session = session_at_.find(*session_rowid);
    if (session == session_at_.end()) continue;
    const SessionSide& side = sessions_[session->second];

    Turn turn;
    turn.session = session->second;
    turn.id = id;
    RowReader r(stmt);
    auto keep = [&](Present bit, std::optional<double> v, double& into) {
      if (!v) return;
      turn.present |= bit;
      into = *v;
    };
    const int64_t ordinal = r.i64(10);
    turn.started_ms = r.i64(11);
    turn.ended_ms = r.i64(12);
    if (r.optional_i64(13)) turn.present |= kMarker;
    turn.end_reason = intern(r.optional_text_view(14));
    turn.model_ms = r.i64(15);
    turn.tool_ms = r.i64(16);
    turn.interaction_ms = r.i64(17);
    turn.other_ms = r.i64(18);
    turn.step_count = r.i64(19);
    turn.steps_with_usage = r.i64(20);
    turn.tool_call_count = r.i64(21);
    turn.tool_fail_count = r.i64(22);
    turn.model_error_count = r.i64(23);
    keep(kInput, r.optional_f64(24), turn.input_tokens);
    keep(kOutput, r.optional_f64(25), turn.output_tokens);
    keep(kCached, r.optional_f64(26), turn.cached_tokens);
    keep(kReasoning, r.optional_f64(27), turn.reasoning_tokens);
    keep(kCost, r.optional_f64(28), turn.cost);
    turn.cost_unit = intern(r.optional_text_view(29));
    auto context = r.context(30);
    (void)r.optional_i64(31);
    turn.duration_source = r.duration_source(32, "duration_source");
    turn.split = r.duration_source(33, "split");
    // Read, so that a snapshot that does not read fails its turn, but not kept.
    if (context) turn.present |= kContext;

    // The session's columns come first in a turn row, then the label's.
    std::optional<model::CoreError> error = side.error;
    if (!error && !labels.empty()) {
      auto label =
          labels.find(LabelKey{std::string(model::to_text(side.facts.agent)),
                               std::string(side.facts.session_id), ordinal, turn.started_ms});
      if (label != labels.end()) {
        if (!label->second)
          error = label->second.error();
        else
          turn.label =
              label->second->has_value() ? intern(std::string_view(**label->second)) : kNone;
      }
    }
    if (!error && r.error()) error = r.error();
    const auto at = static_cast<uint32_t>(turns_.size());
    turns_.push_back(turn);
    if (error) poison(at, std::move(*error));
  }
  order_turns();
  return {};
}

// Puts each turn's parts in `pool` together, `owners` naming each part's
// turn, in `before` order within a turn, and gives each turn its range. The
// statements give a turn's rows together (they are written turn by turn), and
// then nothing moves; otherwise the parts are sorted.
template <typename Part, typename Before, typename Range>
void group_parts(std::vector<Part>& pool, std::vector<uint32_t>& owners, size_t turn_count,
                 Before before, Range range) {
  bool grouped = true;
  std::vector<char> seen(turn_count, 0);
  for (size_t i = 0; i < pool.size() && grouped; ++i) {
    if (i > 0 && owners[i - 1] == owners[i]) {
      grouped = !before(pool[i], pool[i - 1]);
      continue;
    }
    grouped = !seen[owners[i]];
    seen[owners[i]] = 1;
  }
  if (!grouped) {
    std::vector<uint32_t> order(pool.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (owners[a] != owners[b]) return owners[a] < owners[b];
      return before(pool[a], pool[b]);
    });
    std::vector<Part> sorted;
    std::vector<uint32_t> sorted_owners;
    sorted.reserve(pool.size());
    sorted_owners.reserve(pool.size());
    for (uint32_t i : order) {
      sorted.push_back(pool[i]);
      sorted_owners.push_back(owners[i]);
    }
    pool = std::move(sorted);
    owners = std::move(sorted_owners);
  }
  for (size_t i = 0; i < pool.size(); ++i) {
    auto [begin, count] = range(owners[i]);
    if (count == 0) begin = static_cast<uint32_t>(i);
    count += 1;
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

void ReadModel::absorb_stats(StatRows& rows) {
  // A statistics row that does not map fails its turn's statistics, as
  // reading them did; rows of turns not in the model are nobody's.
  auto lookup = [this](int64_t id) { return turn_index(id); };
  auto fail = [this](uint32_t at, const model::CoreError& e) { poison_stats(at, e); };
  auto by_name = [](const auto& a, const auto& b) { return stat_key(a) < stat_key(b); };
  stat_names_ = std::move(rows.names);
  {
    std::vector<uint32_t> owners;
    owners.reserve(rows.tools.size());
    tools_ = std::move(rows.tools);
    keep_runs(tools_, rows.tool_runs, rows.tool_errors, owners, kNone, lookup, fail);
    group_parts(tools_, owners, turns_.size(), by_name, [this](uint32_t at) {
      return std::tie(turns_[at].tools_begin, turns_[at].tools_count);
    });
  }
  {
    std::vector<uint32_t> owners;
    owners.reserve(rows.models.size());
    models_ = std::move(rows.models);
    keep_runs(models_, rows.model_runs, rows.model_errors, owners, kNone, lookup, fail);
    group_parts(models_, owners, turns_.size(), by_name, [this](uint32_t at) {
      return std::tie(turns_[at].models_begin, turns_[at].models_count);
    });
  }
}

void ReadModel::absorb_latencies(StatRows& rows) {
  auto lookup = [this](int64_t id) { return turn_index(id); };
  std::vector<uint32_t> owners;
  owners.reserve(rows.latencies.size());
  // The rows' own vector becomes the model's; a latency that did not read is
  // kept by turn id, apart.
  latencies_ = std::move(rows.latencies);
  keep_runs(latencies_, rows.latency_runs, {}, owners, kNone, lookup,
            [](uint32_t, const model::CoreError&) {});
  TurnFinder turn_of;
  for (auto& [turn_id, error] : rows.latency_errors) {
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
