#include "store/read_model.hpp"

#include <algorithm>
#include <tuple>

#include "db/transaction.hpp"
#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"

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
constexpr std::string_view kTurnsSql =
    "SELECT t.id, t.session_rowid, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, t.ordinal, "
    "t.started_ms, t.ended_ms, t.marker_ms, t.end_reason, t.model_ms, t.tool_ms, "
    "t.interaction_ms, t.other_ms, t.step_count, t.steps_with_usage, t.tool_call_count, "
    "t.tool_fail_count, t.model_error_count, t.input_tokens, t.output_tokens, t.cached_tokens, "
    "t.reasoning_tokens, t.cost, t.cost_unit, t.context_json, t.reported_ms, t.duration_source, "
    "t.split FROM turns t";

// A text column read as it is stored, for the kind condition of a row that
// did not map.
std::optional<std::string> raw_text(const db::Statement& stmt, int column) {
  auto text = stmt.get_optional_text(column);
  if (!text) return std::nullopt;
  return *text;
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

Result<std::shared_ptr<ReadModel>> ReadModel::build(db::Connection& conn) {
  // One read transaction: every part of the model from the same state. A
  // caller already inside one reads in its own.
  std::optional<db::Transaction> tx;
  if (conn.in_autocommit()) tx.emplace(TRY(conn.begin()));
  auto model = std::make_shared<ReadModel>();
  model->stamp_ = TRY(stamp(conn));
  TRY(model->load_session_rows(conn));
  TRY(model->load_sessions(conn));
  TRY(model->load_turns(conn));
  TRY(model->load_stats(conn));
  TRY(model->load_latencies(conn));
  model->fix_up();
  if (tx) TRY(tx->commit());
  return model;
}

std::string_view ReadModel::intern(std::string_view text) {
  auto it = texts_.find(text);
  if (it == texts_.end()) it = texts_.emplace(text).first;
  return *it;
}

std::optional<std::string_view> ReadModel::intern(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return intern(std::string_view(*text));
}

void ReadModel::poison(uint32_t at, model::CoreError error) {
  Turn& turn = turns_[at];
  if (turn.poisoned) return;  // the first error of a turn is its error
  turn.poisoned = true;
  poisoned_.emplace(turn.facts.id, std::move(error));
}

Result<void> ReadModel::load_session_rows(db::Connection& conn) {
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
    side.facts.session_id = intern(r.text_view(2));
    side.facts.kind = r.session_kind(3, "kind");
    side.facts.title = intern(r.optional_text(4));
    side.facts.group = intern(r.optional_text(5));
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
  {
    // Room for every turn at once: the turns are large, and a growing vector
    // would move them all several times.
    auto count = TRY(conn.prepare_cached("SELECT COUNT(*) FROM turns"));
    if (TRY(count.step())) turns_.reserve(static_cast<size_t>(TRY(count.get_i64(0))));
  }
  auto stmt = TRY(conn.prepare_cached(kTurnsSql));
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
    TurnFacts& f = turn.facts;
    f.id = id;
    RowReader r(stmt);
    const int64_t ordinal = r.i64(10);
    f.started_ms = r.i64(11);
    f.ended_ms = r.i64(12);
    f.has_marker = r.optional_i64(13).has_value();
    f.end_reason = intern(r.optional_text(14));
    f.model_ms = r.i64(15);
    f.tool_ms = r.i64(16);
    f.interaction_ms = r.i64(17);
    f.other_ms = r.i64(18);
    f.step_count = r.i64(19);
    f.steps_with_usage = r.i64(20);
    f.tool_call_count = r.i64(21);
    f.tool_fail_count = r.i64(22);
    f.model_error_count = r.i64(23);
    f.input_tokens = r.optional_f64(24);
    f.output_tokens = r.optional_f64(25);
    f.cached_tokens = r.optional_f64(26);
    f.reasoning_tokens = r.optional_f64(27);
    f.cost = r.optional_f64(28);
    f.cost_unit = intern(r.optional_text(29));
    auto context = r.context(30);
    (void)r.optional_i64(31);
    f.duration_source = r.duration_source(32, "duration_source");
    f.split = r.duration_source(33, "split");
    if (context) {
      turn.context = static_cast<int32_t>(contexts_.size());
      contexts_.push_back(*context);
    }

    // The session's columns come first in a turn row, then the label's.
    std::optional<model::CoreError> error = side.error;
    if (!error && !labels.empty()) {
      auto label = labels.find(LabelKey{std::string(model::to_text(side.facts.agent)),
                                        std::string(side.facts.session_id), ordinal, f.started_ms});
      if (label != labels.end()) {
        if (!label->second)
          error = label->second.error();
        else
          f.benchmark_label = intern(*label->second);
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

// Lays `found` (turn, part) out in `pool`, each turn's parts together: the
// order the statement gave when it gave a turn's rows together (the rows are
// written turn by turn), else sorted by turn and then by `before`.
template <typename Part, typename Before>
void group_by_turn(std::vector<std::pair<uint32_t, Part>>& found, std::vector<Part>& pool,
                   std::vector<std::pair<uint32_t, uint32_t>>& places, Before before) {
  bool grouped = true;
  std::vector<char> seen(places.size(), 0);
  for (size_t i = 0; i < found.size() && grouped; ++i) {
    const uint32_t at = found[i].first;
    if (i > 0 && found[i - 1].first == at) {
      grouped = !before(found[i].second, found[i - 1].second);
      continue;
    }
    grouped = !seen[at];
    seen[at] = 1;
  }
  if (!grouped)
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return before(a.second, b.second);
    });
  pool.reserve(found.size());
  for (const auto& [at, part] : found) {
    auto& [begin, count] = places[at];
    if (count == 0) begin = static_cast<uint32_t>(pool.size());
    count += 1;
    pool.push_back(part);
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
    keys.push_back({turns_[i].facts.started_ms, turns_[i].facts.id, static_cast<uint32_t>(i)});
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
  turn_at_.reserve(turns_.size());
  for (size_t i = 0; i < turns_.size(); ++i)
    turn_at_.emplace(turns_[i].facts.id, static_cast<uint32_t>(i));
}

// A turn's place by id, for statements that give a turn's rows together.
std::function<ReadModel::TurnPlace(int64_t)> ReadModel::turn_finder() const {
  return [this, last_id = int64_t{0}, last = turn_at_.end()](int64_t id) mutable {
    if (last == turn_at_.end() || last_id != id) {
      last = turn_at_.find(id);
      last_id = id;
    }
    return last;
  };
}

Result<void> ReadModel::load_stats(db::Connection& conn) {
  // A statistics row that does not map fails its turn, as reading the turn's
  // statistics did; rows of turns not in the model are nobody's. The rows of
  // one turn come together, so its place is looked up once.
  auto turn_of = turn_finder();
  std::vector<std::pair<uint32_t, ToolFact>> tools;
  {
    auto stmt =
        TRY(conn.prepare_cached("SELECT turn_id, tool, calls, failures, ms FROM tool_stats"));
    for (;;) {
      auto more = TRY(stmt.step());
      if (!more) break;
      RowReader r(stmt);
      const int64_t turn_id = r.i64(0);
      std::string_view name = r.text_view(1);
      ToolFact fact{.tool = {}, .calls = r.i64(2), .failures = r.i64(3), .ms = r.f64(4)};
      auto it = turn_of(turn_id);
      if (it == turn_at_.end()) continue;
      if (r.error()) {
        poison(it->second, *r.error());
        continue;
      }
      fact.tool = intern(name);
      tools.emplace_back(it->second, fact);
    }
  }
  std::vector<std::pair<uint32_t, ModelFact>> models;
  {
    auto stmt = TRY(
        conn.prepare_cached("SELECT turn_id, model, steps, ms, input_tokens, output_tokens, cost "
                            "FROM model_stats"));
    for (;;) {
      auto more = TRY(stmt.step());
      if (!more) break;
      RowReader r(stmt);
      const int64_t turn_id = r.i64(0);
      std::string_view name = r.text_view(1);
      ModelFact fact{.model = {},
                     .steps = r.i64(2),
                     .ms = r.f64(3),
                     .input_tokens = r.f64(4),
                     .output_tokens = r.f64(5),
                     .cost = r.f64(6)};
      auto it = turn_of(turn_id);
      if (it == turn_at_.end()) continue;
      if (r.error()) {
        poison(it->second, *r.error());
        continue;
      }
      fact.model = intern(name);
      models.emplace_back(it->second, fact);
    }
  }
  // Each turn's by name in byte order: the order of the turns' own tables.
  auto by_name = [](const auto& a, const auto& b) { return stat_key(a) < stat_key(b); };
  std::vector<std::pair<uint32_t, uint32_t>> places(turns_.size());
  group_by_turn(tools, tools_, places, by_name);
  for (size_t i = 0; i < turns_.size(); ++i)
    std::tie(turns_[i].tools_begin, turns_[i].tools_count) = places[i];
  places.assign(turns_.size(), {});
  group_by_turn(models, models_, places, by_name);
  for (size_t i = 0; i < turns_.size(); ++i)
    std::tie(turns_[i].models_begin, turns_[i].models_count) = places[i];
  return {};
}

Result<void> ReadModel::load_latencies(db::Connection& conn) {
  auto turn_of = turn_finder();
  std::vector<std::pair<uint32_t, int64_t>> found;
  auto stmt =
      TRY(conn.prepare_cached("SELECT turn_id, duration_ms FROM steps WHERE is_step_start = 1"));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto turn_id = TRY(stmt.get_i64(0));
    auto it = turn_of(turn_id);
    if (it == turn_at_.end()) continue;
    auto ms = stmt.get_i64(1);
    if (!ms) {
      latency_errors_.try_emplace(turn_id, std::move(ms.error()));
      continue;
    }
    found.emplace_back(it->second, *ms);
  }
  // A turn's latencies are summarised, never listed: their order is free.
  std::vector<std::pair<uint32_t, uint32_t>> places(turns_.size());
  group_by_turn(found, latencies_, places, [](int64_t, int64_t) { return false; });
  for (size_t i = 0; i < turns_.size(); ++i)
    std::tie(turns_[i].latencies_begin, turns_[i].latencies_count) = places[i];
  return {};
}

void ReadModel::fix_up() {
  for (Turn& turn : turns_) {
    TurnFacts& f = turn.facts;
    f.session = &sessions_[turn.session].facts;
    f.tools = std::span<const ToolFact>(tools_).subspan(turn.tools_begin, turn.tools_count);
    f.models = std::span<const ModelFact>(models_).subspan(turn.models_begin, turn.models_count);
    f.context = turn.context >= 0 ? &contexts_[static_cast<size_t>(turn.context)] : nullptr;
  }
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
                                      const TurnVisitor& visit) const {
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
                                 [&](const Turn& t) { return t.facts.started_ms >= *f.until_ms; });
  if (f.since_ms)
    last = std::partition_point(first, last,
                                [&](const Turn& t) { return t.facts.started_ms >= *f.since_ms; });
  for (auto it = first; it != last; ++it) {
    if (!walked[it->session]) continue;
    if (it->poisoned) return std::unexpected(poisoned_.at(it->facts.id));
    if (!visit(it->facts)) return {};
  }
  return {};
}

Result<std::span<const int64_t>> ReadModel::step_latencies(const TurnFacts& turn) const {
  auto at = turn_at_.find(turn.id);
  if (at == turn_at_.end()) return std::span<const int64_t>();
  if (auto error = latency_errors_.find(turn.id); error != latency_errors_.end())
    return std::unexpected(error->second);
  const Turn& t = turns_[at->second];
  return std::span<const int64_t>(latencies_).subspan(t.latencies_begin, t.latencies_count);
}

}  // namespace kestrune::store
