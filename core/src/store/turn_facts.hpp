#pragma once
// TurnFacts: what the folds over many turns (the overview, the task sums)
// read of one turn, whoever read it. The read model hands out facts that
// point into its own pools; a TurnRow lends its fields through TurnRowFacts.
// Every text is a view that lives as long as its owner.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/enums.hpp"
#include "model/records.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::store {

struct ToolFact {
  std::string_view tool;
  int64_t calls = 0;
  int64_t failures = 0;
  double ms = 0;
};

struct ModelFact {
  std::string_view model;
  int64_t steps = 0;
  double ms = 0;
  double input_tokens = 0;
  double output_tokens = 0;
  double cost = 0;
};

// The columns of a turn's session that a task takes from its first turn.
struct SessionFacts {
  int64_t rowid = 0;
  model::Agent agent = model::Agent::WorkBuddy;
  model::SessionKind kind = model::SessionKind::Main;
  std::string_view session_id;
  std::optional<std::string_view> title;
  std::optional<std::string_view> group;
};

struct TurnFacts {
  int64_t id = 0;
  const SessionFacts* session = nullptr;
  int64_t started_ms = 0;
  int64_t ended_ms = 0;
  bool has_marker = false;
  std::optional<std::string_view> end_reason;
  model::TurnMeasures measures;
  model::TokenTotals tokens;
  std::optional<double> cost;
  std::optional<std::string_view> cost_unit;
  // Whether the turn has a context snapshot, and the snapshot when the
  // reader holds it: the read model holds none (ReadModel::turn_contexts).
  bool has_context = false;
  const model::ContextUsage* context = nullptr;
  std::optional<std::string_view> benchmark_label;
  model::DurationSource duration_source = model::DurationSource::Missing;
  model::DurationSource split = model::DurationSource::Missing;
  // By name, in byte order, as the turn's tables keep them.
  std::span<const ToolFact> tools;
  std::span<const ModelFact> models;
};

// The facts of one TurnRow, which must outlive them.
class TurnRowFacts {
 public:
  explicit TurnRowFacts(const TurnRow& row);
  TurnRowFacts(const TurnRowFacts&) = delete;
  TurnRowFacts& operator=(const TurnRowFacts&) = delete;
  const TurnFacts& facts() const { return facts_; }

 private:
  SessionFacts session_;
  std::vector<ToolFact> tools_;
  std::vector<ModelFact> models_;
  TurnFacts facts_;
};

}  // namespace kestrune::store
