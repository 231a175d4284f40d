#include "metrics/durations.hpp"

#include <algorithm>

namespace kestrune::metrics {

DurationStats summarize_durations(std::vector<int64_t> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const size_t p50 = n / 2;
  const size_t p90 = std::max((9 * n - 9) / 10, p50);
  return DurationStats{
      .count = static_cast<int64_t>(n),
      .min = values.front(),
      .p50 = values[p50],
      .p90 = values[p90],
      .max = values.back(),
  };
}

}  // namespace kestrune::metrics
