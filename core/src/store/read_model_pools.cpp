// The parts of the turns (their statistics and latencies) put in the turns'
// order, each turn with its range of each pool, and the turns themselves
// ordered and indexed.
#include <algorithm>
#include <future>
#include <iterator>
#include <tuple>

#include "store/read_model_data.hpp"

namespace kestrune::store {
namespace {

using model::Result;

std::string_view stat_key(const ToolFact& s) {
  return s.tool;
}
std::string_view stat_key(const ModelFact& s) {
  return s.model;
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

// Newest start first, then larger id: the turn statements' order. The keys
// are sorted, and the turns moved into their places in place, cycle by cycle.
void ReadModel::Data::order_turns() {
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
    PackedTurn held = turns_[start];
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

void ReadModel::Data::index_turns() {
  if (turns_.empty()) return;
  auto [low, high] =
      std::minmax_element(turns_.begin(), turns_.end(),
                          [](const PackedTurn& a, const PackedTurn& b) { return a.id < b.id; });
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

void ReadModel::Data::absorb(Parts& parts) {
  // The two touch different members (of the turns too): the latencies are
  // matched on a thread of their own.
  auto latencies = std::async(std::launch::async, [&] { absorb_latencies(parts.latencies); });
  absorb_stats(parts.tools, parts.models);
  latencies.get();
}

void ReadModel::Data::absorb_stats(StatPart<ToolFact>& tools, StatPart<ModelFact>& models) {
  // A statistics row that does not map fails its turn's statistics, as
  // reading them did; rows of turns not in the model are nobody's.
  auto lookup = [this](int64_t id) { return turn_index(id); };
  auto fail = [this](uint32_t at, const model::CoreError& e) { poison_stats(at, e); };
  auto by_name = [](const auto& a, const auto& b) { return stat_key(a) < stat_key(b); };
  tool_names_ = std::move(tools.names);
  model_names_ = std::move(models.names);
  // A part's rows become the pool; `range` names a turn's range in it.
  auto pool = [&](auto& part, auto& into, auto range) {
    std::vector<uint32_t> owners;
    owners.reserve(part.facts.size());
    into = std::move(part.facts);
    keep_runs(into, part.runs, part.errors, owners, kNone, lookup, fail);
    group_parts(into, owners, turns_.size(), by_name, range);
  };
  pool(tools, tools_,
       [this](uint32_t at) { return std::tie(turns_[at].tools_begin, turns_[at].tools_count); });
  pool(models, models_,
       [this](uint32_t at) { return std::tie(turns_[at].models_begin, turns_[at].models_count); });
}

void ReadModel::Data::absorb_latencies(std::vector<LatencyPart>& parts) {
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

}  // namespace kestrune::store
