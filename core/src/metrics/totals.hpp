#pragma once
// The sums that the task fold and the overview both take: optional floats
// that appear with their first value, and per-tool and per-model tables added
// entry by entry in the order the turns come.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.hpp"
#include "model/time_math.hpp"
#include "model/turn_measures.hpp"
#include "store/turn_facts.hpp"

namespace kestrune::metrics {

using model::add_present;

// The value under `key`, new at zero when there is none, and whether it is
// new. A table that looks up by view (std::less<>) finds an existing key
// without copying it.
template <typename V, typename Compare>
std::pair<V*, bool> value_at(std::map<std::string, V, Compare>& table, std::string_view key) {
  if constexpr (requires { typename Compare::is_transparent; }) {
    if (auto it = table.find(key); it != table.end()) return {&it->second, false};
  }
  auto [it, fresh] = table.try_emplace(std::string(key));
  return {&it->second, fresh};
}

// Values by name, in name order, for a fold that meets the same few names
// again and again. Where the texts it is given live as long as it does (the
// read model's facts of one name share one text), a name is found by the
// address of its text first, which costs a hash of a pointer rather than
// comparisons of strings; another text of the same name finds the same value
// through the table. Texts that go sooner could leave their address to
// another name: those are found by name alone.
template <typename V>
class NamedTotals {
 public:
  using Table = std::map<std::string, V, std::less<>>;

  explicit NamedTotals(bool texts_outlive) : by_address_(texts_outlive) {}

  // As value_at.
  std::pair<V*, bool> at(std::string_view name) {
    if (!by_address_ || name.data() == nullptr) return value_at(table_, name);
    Seen& seen = slot(name);
    if (seen.text == name.data() && seen.size == name.size()) return {seen.value, false};
    auto found = value_at(table_, name);
    if (!seen.text) {
      seen = {name.data(), name.size(), found.first};
      if (++used_ * 2 > slots_.size()) grow();
    }
    return found;
  }
  Table take() && { return std::move(table_); }

 private:
  struct Seen {
    const char* text = nullptr;
    size_t size = 0;
    V* value = nullptr;  // map nodes stay where they are
  };
  // Open addressing over a power of two of places, at most half of them
  // used: the place of the text's address, or the empty one it would take.
  Seen& slot(std::string_view text) {
    const size_t mask = slots_.size() - 1;
    const auto address = reinterpret_cast<uintptr_t>(text.data());
    size_t i = ((address >> 3) * 0x9E3779B97F4A7C15ull >> 40) & mask;
    while (slots_[i].text && slots_[i].text != text.data()) i = (i + 1) & mask;
    return slots_[i];
  }
  void grow() {
    std::vector<Seen> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Seen& seen : old)
      if (seen.text) slot(std::string_view(seen.text, seen.size)) = seen;
  }

  bool by_address_;
  Table table_;
  std::vector<Seen> slots_ = std::vector<Seen>(32);
  size_t used_ = 0;
};

namespace detail {

template <typename Stat, typename Compare>
std::pair<Stat*, bool> find_or_add(std::map<std::string, Stat, Compare>& into,
                                   std::string_view name) {
  return value_at(into, name);
}
template <typename Stat>
std::pair<Stat*, bool> find_or_add(NamedTotals<Stat>& into, std::string_view name) {
  return into.at(name);
}

// A statistic's entry, which carries its own name.
template <typename Stat, typename Into>
Stat& entry(Into& into, std::string_view name, std::string Stat::* key) {
  auto [stat, fresh] = find_or_add(into, name);
  if (fresh) stat->*key = std::string(name);
  return *stat;
}

}  // namespace detail

// A name not yet in `into` (a map by name or NamedTotals) starts at zero.
template <typename Into>
void add_tool_stats(Into& into, std::span<const store::ToolFact> add) {
  for (const store::ToolFact& stat : add) {
    auto& total = detail::entry<model::ToolStat>(into, stat.tool, &model::ToolStat::tool);
    total.calls = model::sat_add(total.calls, stat.calls);
    total.failures = model::sat_add(total.failures, stat.failures);
    total.ms += stat.ms;
  }
}

template <typename Into>
void add_model_stats(Into& into, std::span<const store::ModelFact> add) {
  for (const store::ModelFact& stat : add) {
    auto& total = detail::entry<model::ModelStat>(into, stat.model, &model::ModelStat::model);
    total.steps = model::sat_add(total.steps, stat.steps);
    total.ms += stat.ms;
    total.input_tokens += stat.input_tokens;
    total.output_tokens += stat.output_tokens;
    total.cost += stat.cost;
  }
}

}  // namespace kestrune::metrics
