// The read model's build: each table, or part of one, read on a connection
// of its own, then the parts joined (see ReadModel::Data::build).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <tuple>
#include <unordered_set>

#include "db/transaction.hpp"
#include "store/read_model_data.hpp"
#include "store/row_reader.hpp"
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

Result<ReadModel::Data::LabelMap> load_labels(db::Connection& conn) {
  ReadModel::Data::LabelMap labels;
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
    ReadModel::Data::LabelKey key{std::move(*agent), std::move(*session_id), *ordinal, *started};
    if (r.error())
      labels.insert_or_assign(std::move(key), std::unexpected(*r.error()));
    else
      labels.insert_or_assign(std::move(key), std::move(label));
  }
}

void count_run(ReadModel::Data::Runs& runs, int64_t turn_id) {
  if (runs.empty() || runs.back().first != turn_id) runs.emplace_back(turn_id, 0);
  ++runs.back().second;
}

}  // namespace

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
  std::array<int, model::kTokenFields.size()> tokens = [] {
    std::array<int, model::kTokenFields.size()> at{};
    for (size_t i = 0; i < at.size(); ++i) at[i] = turn_column_at(model::kTokenFields[i].column);
    return at;
  }();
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

Result<ReadModel::Data::StatPart<ToolFact>> ReadModel::Data::read_tool_rows(db::Connection& conn) {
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

Result<ReadModel::Data::StatPart<ModelFact>> ReadModel::Data::read_model_rows(
    db::Connection& conn) {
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

Result<ReadModel::Data::LatencyPart> ReadModel::Data::read_latency_rows(
    db::Connection& conn, std::pair<int64_t, int64_t> ids) {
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

Result<std::unique_ptr<ReadModel::Data>> ReadModel::Data::build_alone(db::Connection& conn) {
  // One read transaction: every part of the model from the same state. A
  // caller already inside one reads in its own.
  std::optional<db::Transaction> tx;
  if (conn.in_autocommit()) tx.emplace(TRY(conn.begin()));
  auto model = std::make_unique<Data>();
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

Result<std::unique_ptr<ReadModel::Data>> ReadModel::Data::build(db::Connection& conn) {
  // Each table, and each half of the two largest, is read on a connection
  // of its own to the file while this one reads half of the turns. They all
  // read the same state when no other connection committed from the start
  // of this one's transaction to the end of every read: its data_version
  // tells. Otherwise, and for a caller inside a transaction of its own or a
  // file that cannot be opened twice, everything is read here.
  const std::string file = conn.file_name();
  if (file.empty() || !conn.in_autocommit()) return build_alone(conn);
  auto tx = TRY(conn.begin());
  auto model = std::make_unique<Data>();
  Data& m = *model;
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

uint32_t ReadModel::Data::TextPool::intern(std::string_view text) {
  auto it = ids_.find(text);
  if (it == ids_.end()) {
    it = ids_.emplace(std::string(text), static_cast<uint32_t>(texts_.size())).first;
    texts_.push_back(it->first);
  }
  return it->second;
}

void ReadModel::Data::poison(uint32_t at, model::CoreError error) {
  PackedTurn& turn = turns_[at];
  if (turn.poisoned) return;  // the first error of a turn is its error
  turn.poisoned = true;
  poisoned_.emplace(turn.id, std::move(error));
}

void ReadModel::Data::poison_stats(uint32_t at, model::CoreError error) {
  PackedTurn& turn = turns_[at];
  if (turn.stats_poisoned) return;
  turn.stats_poisoned = true;
  stats_poisoned_.emplace(turn.id, std::move(error));
}

Result<void> ReadModel::Data::load_session_rows(db::Connection& conn) {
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
Result<ReadModel::Data::Labels> ReadModel::Data::load_sessions(db::Connection& conn) {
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

Result<ReadModel::Data::TurnPart> ReadModel::Data::read_turns(db::Connection& conn,
                                                              std::pair<int64_t, int64_t> ids,
                                                              TurnSlots& slots, bool from_top) {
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
    PackedTurn& turn = slots.turns[at];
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
    model::TokenTotals tokens;
    model::for_each_token_field([&](auto i) {
      constexpr size_t at = decltype(i)::value;
      tokens.*model::kTokenFields[at].member = r.optional_f64(c.tokens[at]);
    });
    pack_tokens(turn, tokens);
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

void ReadModel::Data::join_turns(TurnSlots& slots, const Labels& labels,
                                 std::vector<TurnPart>& parts) {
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
  std::vector<PackedTurn>& read = slots.turns;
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
    PackedTurn turn = read[i];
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

}  // namespace kestrune::store
