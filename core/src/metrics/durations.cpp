#include "metrics/durations.hpp"

#include <algorithm>
#include <cstddef>

namespace kestrune::metrics {

DurationStats summarize_durations(std::vector<int64_t> values) {
  if (values.empty()) return {};
  const size_t n = values.size();
  const size_t p50 = n / 2;
  const size_t p90 = std::max((9 * n - 9) / 10, p50);
  // The order statistics alone, not a sort: the p90th first, then the p50th
  // among the values below it.
  const auto [min, max] = std::minmax_element(values.begin(), values.end());
  DurationStats out{.count = static_cast<int64_t>(n), .min = *min, .max = *max};
  auto at = [&](size_t i) { return values.begin() + static_cast<std::ptrdiff_t>(i); };
  std::nth_element(values.begin(), at(p90), values.end());
  std::nth_element(values.begin(), at(p50), at(p90));
  out.p50 = values[p50];
  out.p90 = values[p90];
  return out;
}

}  // namespace kestrune::metrics
