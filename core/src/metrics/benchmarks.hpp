#pragma once
// Benchmark statistics: per label, and within it per agent, what its runs
// (the labelled turns) took, where their time went and what they cost.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "metrics/durations.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"

namespace kestrune::metrics {

struct AgentBenchmark {
  model::Agent agent = model::Agent::WorkBuddy;
  int64_t runs = 0;
  DurationStats duration_ms;
  // Truncated toward zero.
  int64_t avg_duration_ms = 0;
  // Reported when every run's is; estimated when every run's is reported or
  // estimated; else inferred.
  model::DurationSource duration_source = model::DurationSource::Inferred;
  // These three over the runs that have a split only (of split_measures,
  // the time by bucket is shown).
  int64_t split_runs = 0;
  int64_t split_ms = 0;
  model::TurnMeasures split_measures;
  // Over every run (its counts are shown).
  model::TurnMeasures measures;
  std::optional<double> output_tokens;
  // A run's cost without unit counts under "unknown".
  std::map<std::string, double> cost_by_unit;
  // Each session once per label and agent; without unit under "".
  std::map<std::string, double> session_cost_by_unit;
  bool operator==(const AgentBenchmark&) const = default;
};

struct BenchmarkSummary {
  std::string label;
  int64_t total_runs = 0;
  // In agent order, only agents with runs.
  std::vector<AgentBenchmark> agents;
  bool operator==(const BenchmarkSummary&) const = default;
};

// Every distinct label stored, in byte order, whether or not a turn carries it.
model::Result<std::vector<std::string>> list_benchmark_labels(db::Connection& conn);

// One summary per label that a stored turn carries, in byte order of the labels.
model::Result<std::vector<BenchmarkSummary>> compute_benchmarks(db::Connection& conn);

}  // namespace kestrune::metrics
