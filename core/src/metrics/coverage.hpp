#pragma once
// The capability table: per source and metric, whether the product reports
// the value, we infer it, or it is missing, and why. Constant data: it reads
// neither the cache nor the products' stores.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/enums.hpp"

namespace kestrune::metrics {

enum class CoverageMetric : uint8_t {
  TurnStartAndEnd,
  TimeSplit,
  ModelName,
  Tokens,
  Cost,
  ContextSize,
  ToolCalls,
  ToolTime,
  Errors,
  Subagents,
};
inline constexpr size_t kCoverageMetricCount = 10;
std::string_view to_text(CoverageMetric m);

struct CoverageRow {
  CoverageMetric metric;
  model::DurationSource source;
  std::string_view note;
};

struct AgentCoverage {
  model::Agent agent;
  // One per metric, in CoverageMetric order.
  std::array<CoverageRow, kCoverageMetricCount> rows;
  // Never filled: the table holds whatever version is installed.
  std::optional<std::string_view> app_version;
  std::string_view applies_to;
};

const AgentCoverage& coverage_for_agent(model::Agent agent);

}  // namespace kestrune::metrics
