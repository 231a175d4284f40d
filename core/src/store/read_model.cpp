#include "store/read_model.hpp"

#include <algorithm>

#include "db/transaction.hpp"
#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::store {
namespace {

using model::Result;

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

bool kind_listed(std::span<const model::SessionKind> kinds, model::SessionKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string_view stat_key(const ToolFact& s) {
  return s.tool;
}
std::string_view stat_key(const ModelFact& s) {
  return s.model;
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

Result<void> ReadModel::load_sessions(db::Connection& conn) {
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

Result<void> ReadModel::load_turns(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached(all_turns_sql()));
  auto columns = TRY(turn_row_columns(stmt));
  auto id_column = TRY(stmt.column_index("id"));
  auto session_column = TRY(stmt.column_index("session_rowid"));
  auto started_column = TRY(stmt.column_index("started_ms"));
  auto kind_column = TRY(stmt.column_index("kind"));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto row = map_turn_row(stmt, columns);
    Turn turn;
    if (!row) {
      // Kept with what places it: its session, its start and its kind.
      turn.facts.id = TRY(stmt.get_i64(id_column));
      turn.facts.started_ms = TRY(stmt.get_i64(started_column));
      turn.poisoned = Poisoned{TRY(stmt.get_i64(session_column)), raw_text(stmt, kind_column),
                               std::move(row.error())};
      any_poisoned_ = true;
    } else {
      auto [at, fresh] =
          session_at_.try_emplace(row->session_rowid, static_cast<uint32_t>(sessions_.size()));
      if (fresh) {
        sessions_.push_back({.rowid = row->session_rowid,
                             .agent = row->agent,
                             .kind = row->session_kind,
                             .session_id = intern(std::string_view(row->session_id)),
                             .title = intern(row->session_title),
                             .group = intern(row->session_group)});
      }
      turn.session = at->second;
      const model::Turn& t = row->turn;
      TurnFacts& f = turn.facts;
      f.id = row->id;
      f.started_ms = t.started_ms;
      f.ended_ms = t.ended_ms;
      f.has_marker = t.marker_ms.has_value();
      f.end_reason = intern(t.end_reason);
      f.model_ms = t.model_ms;
      f.tool_ms = t.tool_ms;
      f.interaction_ms = t.interaction_ms;
      f.other_ms = t.other_ms;
      f.step_count = t.step_count;
      f.steps_with_usage = t.steps_with_usage;
      f.tool_call_count = t.tool_call_count;
      f.tool_fail_count = t.tool_fail_count;
      f.model_error_count = t.model_error_count;
      f.input_tokens = t.usage.input_tokens;
      f.output_tokens = t.usage.output_tokens;
      f.cached_tokens = t.usage.cached_tokens;
      f.reasoning_tokens = t.usage.reasoning_tokens;
      f.cost = t.usage.cost;
      f.cost_unit = intern(t.usage.cost_unit);
      f.benchmark_label = intern(row->benchmark_label);
      f.duration_source = t.duration_source;
      f.split = t.split;
      if (t.context) {
        turn.context = static_cast<int32_t>(contexts_.size());
        contexts_.push_back(*t.context);
      }
    }
    turns_.push_back(std::move(turn));
  }
  // Newest start first, then larger id: the turn statements' order. The
  // keys are sorted, and the turns moved once into their places.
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
  std::vector<Turn> ordered;
  ordered.reserve(turns_.size());
  for (const Key& k : keys) ordered.push_back(std::move(turns_[k.at]));
  turns_ = std::move(ordered);
  turn_at_.reserve(turns_.size());
  for (size_t i = 0; i < turns_.size(); ++i)
    turn_at_.emplace(turns_[i].facts.id, static_cast<uint32_t>(i));
  return {};
}

Result<void> ReadModel::load_stats(db::Connection& conn) {
  // A statistics row that does not map fails its turn, as reading the turn's
  // statistics did; rows of turns not in the model are nobody's.
  auto poison = [&](uint32_t at, model::CoreError error) {
    Turn& turn = turns_[at];
    if (turn.poisoned) return;
    const SessionFacts& session = sessions_[turn.session];
    turn.poisoned =
        Poisoned{session.rowid, std::string(model::to_text(session.kind)), std::move(error)};
    any_poisoned_ = true;
  };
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
      auto it = turn_at_.find(turn_id);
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
      auto it = turn_at_.find(turn_id);
      if (it == turn_at_.end()) continue;
      if (r.error()) {
        poison(it->second, *r.error());
        continue;
      }
      fact.model = intern(name);
      models.emplace_back(it->second, fact);
    }
  }
  // By turn, then by name in byte order: the order of the turns' own tables.
  auto by_turn_then_name = [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return stat_key(a.second) < stat_key(b.second);
  };
  std::sort(tools.begin(), tools.end(), by_turn_then_name);
  std::sort(models.begin(), models.end(), by_turn_then_name);
  tools_.reserve(tools.size());
  for (const auto& [at, fact] : tools) {
    Turn& turn = turns_[at];
    if (turn.tools_count == 0) turn.tools_begin = static_cast<uint32_t>(tools_.size());
    turn.tools_count += 1;
    tools_.push_back(fact);
  }
  models_.reserve(models.size());
  for (const auto& [at, fact] : models) {
    Turn& turn = turns_[at];
    if (turn.models_count == 0) turn.models_begin = static_cast<uint32_t>(models_.size());
    turn.models_count += 1;
    models_.push_back(fact);
  }
  return {};
}

Result<void> ReadModel::load_latencies(db::Connection& conn) {
  std::vector<std::pair<uint32_t, int64_t>> found;
  auto stmt =
      TRY(conn.prepare_cached("SELECT turn_id, duration_ms FROM steps WHERE is_step_start = 1"));
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    auto turn_id = TRY(stmt.get_i64(0));
    auto it = turn_at_.find(turn_id);
    if (it == turn_at_.end()) continue;
    auto ms = stmt.get_i64(1);
    if (!ms) {
      latency_errors_.try_emplace(it->second, std::move(ms.error()));
      continue;
    }
    found.emplace_back(it->second, *ms);
  }
  std::sort(found.begin(), found.end());
  latencies_.reserve(found.size());
  for (const auto& [at, ms] : found) {
    Turn& turn = turns_[at];
    if (turn.latencies_count == 0) turn.latencies_begin = static_cast<uint32_t>(latencies_.size());
    turn.latencies_count += 1;
    latencies_.push_back(ms);
  }
  return {};
}

void ReadModel::fix_up() {
  for (Turn& turn : turns_) {
    if (turn.poisoned) continue;
    TurnFacts& f = turn.facts;
    f.session = &sessions_[turn.session];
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
  const auto kinds = effective_kinds(f);
  const auto kind_texts = session_kinds_to_text(kinds);
  std::vector<char> selected(sessions_.size(), 0);
  std::unordered_set<int64_t> selected_ids;
  for (int64_t id : session_ids) {
    auto it = session_at_.find(id);
    if (it != session_at_.end()) selected[it->second] = 1;
  }
  if (any_poisoned_) selected_ids.insert(session_ids.begin(), session_ids.end());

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
    if (it->poisoned) {
      const Poisoned& p = *it->poisoned;
      if (!selected_ids.contains(p.session_rowid)) continue;
      if (!p.kind || !kind_listed(kind_texts, *p.kind)) continue;
      return std::unexpected(p.error);
    }
    if (!selected[it->session] || !kind_listed(kinds, sessions_[it->session].kind)) continue;
    if (!visit(it->facts)) return {};
  }
  return {};
}

Result<std::span<const int64_t>> ReadModel::step_latencies(const TurnFacts& turn) const {
  auto at = turn_at_.find(turn.id);
  if (at == turn_at_.end()) return std::span<const int64_t>();
  if (auto error = latency_errors_.find(at->second); error != latency_errors_.end())
    return std::unexpected(error->second);
  const Turn& t = turns_[at->second];
  return std::span<const int64_t>(latencies_).subspan(t.latencies_begin, t.latencies_count);
}

}  // namespace kestrune::store
