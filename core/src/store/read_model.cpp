// The read model's freshness, and the answers kept with it.
#include "store/read_model.hpp"

#include <mutex>
#include <utility>

#include "store/read_model_data.hpp"
#include "store/session_selection.hpp"

namespace kestrune::store {

using model::Result;

ReadModel::ReadModel(std::unique_ptr<Data> data) : data_(std::move(data)) {}
// Defined here because Data is only declared in read_model.hpp, and unique_ptr needs the complete
// type to delete it.
ReadModel::~ReadModel() = default;

// Compares the stamp kept with the model to a fresh one and rebuilds on any difference. The
// connection's slot is a shared_ptr<void>, so it is cast back on each use. If the stamp cannot be
// read, the error returns with the slot untouched; if the build fails, a stale model is already
// gone and the slot stays empty.
Result<std::shared_ptr<const ReadModel>> ReadModel::current(db::Connection& conn) {
  std::shared_ptr<void>& kept = conn.derived_state();
  auto now = TRY(Data::stamp(conn));
  if (kept) {
    auto model = std::static_pointer_cast<const ReadModel>(kept);
    if (model->data_->stamp_ == now) return model;
    // This drops only the slot's reference: a caller still holding the old model keeps it alive.
    kept.reset();  // the old one goes before the new one is read
  }
  // The new model carries the stamp that its build took, not `now`.
  auto built = std::make_shared<const ReadModel>(TRY(Data::build(conn)));
  // A shared_ptr<void> cannot take a pointer to const, so the const is cast away for storage
  // alone; both casts back restore it.
  kept = std::const_pointer_cast<ReadModel>(built);
  return built;
}

// Never builds and never clears the slot: a stale model stays there until current() replaces it. A
// null pointer is a successful answer here, not an error.
Result<std::shared_ptr<const ReadModel>> ReadModel::kept(db::Connection& conn) {
  std::shared_ptr<void>& kept = conn.derived_state();
  if (!kept) return nullptr;
  auto now = TRY(Data::stamp(conn));
  auto model = std::static_pointer_cast<const ReadModel>(kept);
  if (model->data_->stamp_ == now) return model;
  return nullptr;
}

Result<std::vector<int64_t>> ReadModel::session_ids(db::Connection& conn,
                                                    const TurnFilter& f) const {
  return data_->session_ids(conn, f);
}

Result<int64_t> ReadModel::turn_count(const TurnFilter& f,
                                      const std::function<Result<int64_t>()>& compute) const {
  return data_->turn_count(f, compute);
}

Result<ReadModel::Summaries> ReadModel::cache_summaries(
    const std::function<Result<Summaries>()>& compute) const {
  return data_->cache_summaries(compute);
}

Result<std::vector<const SessionRow*>> ReadModel::session_rows(
    std::span<const int64_t> session_ids, std::span<const model::SessionKind> kinds) const {
  return data_->session_rows(session_ids, kinds);
}

Result<void> ReadModel::for_each_turn(std::span<const int64_t> session_ids, const TurnFilter& f,
                                      const FactVisitor& visit, bool with_stats) const {
  return data_->for_each_turn(session_ids, f, visit, with_stats);
}

Result<std::span<const int64_t>> ReadModel::step_latencies(int64_t turn_id) const {
  return data_->step_latencies(turn_id);
}

// Two counters are needed: data_version moves when another connection commits but not for this
// connection's own writes, which total_changes counts. From {7, 120}, updating three rows here
// gives {7, 123}, and a commit elsewhere changes the 7.
Result<ReadModel::Data::Stamp> ReadModel::Data::stamp(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached("PRAGMA data_version"));
  auto row = TRY(stmt.step());
  if (!row) return std::unexpected(model::CoreError::database("PRAGMA data_version gave no row"));
  auto version = TRY(stmt.get_i64(0));
  return Stamp{version, conn.total_changes()};
}

ReadModel::Data::FilterKey ReadModel::Data::key_of(const TurnFilter& f, bool with_window) {
  return {effective_agents(f), effective_kinds(f), f.recent,
          with_window ? f.since_ms : std::nullopt, with_window ? f.until_ms : std::nullopt};
}

// The pointer leads into `entries`, which a later add may shift or reallocate, so callers copy the
// value while they still hold the lock.
template <typename Value>
const Value* ReadModel::Data::KeptAnswers<Value>::find(const FilterKey& key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

// Evicts by age of insertion, not by last use: with a limit of 8, the ninth add drops the first
// entry even if it was just read.
template <typename Value>
void ReadModel::Data::KeptAnswers<Value>::add(FilterKey key, Value value) {
  if (entries.size() == limit) entries.erase(entries.begin());
  entries.emplace_back(std::move(key), std::move(value));
}

// Each computes outside the lock: a count asks session_ids, which takes it.
Result<std::vector<int64_t>> ReadModel::Data::session_ids(db::Connection& conn,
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

Result<int64_t> ReadModel::Data::turn_count(const TurnFilter& f,
                                            const std::function<Result<int64_t>()>& compute) const {
  auto key = key_of(f, /*with_window=*/true);
  {
    std::lock_guard lock(kept_mutex_);
    if (const auto* turns = counts_.find(key)) return *turns;
  }
  // An error returns from here, before add, so the next call computes again.
  auto turns = TRY(compute());
  std::lock_guard lock(kept_mutex_);
  counts_.add(std::move(key), turns);
  return turns;
}

Result<ReadModel::Summaries> ReadModel::Data::cache_summaries(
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

}  // namespace kestrune::store
