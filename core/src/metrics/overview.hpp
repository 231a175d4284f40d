#pragma once
// Where the time, the tokens and the money went for the turns a filter
// selects: one record folded from the selected sessions and, one at a time,
// their turns.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "metrics/durations.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"
#include "store/session_rows.hpp"
#include "store/turn_facts.hpp"
#include "store/turn_filter.hpp"

namespace kestrune::metrics {

struct Overview {
  int64_t sessions = 0;
  int64_t turns = 0;
  int64_t turns_with_end_marker = 0;
  int64_t turns_with_reported_duration = 0;
  int64_t turns_with_estimated_duration = 0;
  int64_t turns_without_split = 0;
  // A sum of per-session spans, not the length of their union.
  int64_t calendar_ms = 0;
  int64_t active_ms = 0;
  int64_t split_ms = 0;
  int64_t idle_ms = 0;
  model::TurnMeasures measures;
  model::TokenTotals tokens;
  // A turn cost without unit counts under "unknown".
  std::map<std::string, double> cost_by_unit;
  // A session cost without unit counts under the empty text.
  std::map<std::string, double> session_cost_by_unit;
  int64_t sessions_with_cost = 0;
  std::optional<double> session_context_tokens;
  DurationStats turn_duration_ms;
  // Over the step-start steps of the turns that have a split.
  DurationStats step_latency_ms;
  // Most ms first; equal ms in ascending name order.
  std::vector<model::ToolStat> by_tool;
  std::vector<model::ModelStat> by_model;
  std::map<std::string, int64_t> end_reasons;
  model::Warnings warnings;
  std::map<std::string, model::DurationSource> sources;
  bool operator==(const Overview&) const = default;
};

// Reads only; the first failing statement or row ends it with its error.
// It reads through the connection's read model (store/read_model.hpp).
model::Result<Overview> compute_overview(db::Connection& conn, const store::TurnFilter& f);

// The folds of the overview over what a reader gave: the selected turns one
// at a time in their order, then the selected session rows and the
// latencies of the turns that have a split (split_turns).
class OverviewFold {
 public:
  // How long the texts of the turns added live: as long as each add_turn
  // call (the default), or as long as the fold, which lets it find a name
  // met again by the address of its text.
  enum class Texts { LastTheCall, OutliveTheFold };
  explicit OverviewFold(const store::TurnFilter& f, Texts texts = Texts::LastTheCall);
  ~OverviewFold();
  OverviewFold(const OverviewFold&) = delete;
  OverviewFold& operator=(const OverviewFold&) = delete;

  void add_turn(const store::TurnFacts& turn);
  // The ids of the turns added whose split is not missing.
  const std::vector<int64_t>& split_turns() const;
  Overview finish(const std::vector<const store::SessionRow*>& sessions,
                  std::vector<int64_t> step_latencies) &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::metrics
