#pragma once
// How a list of durations spreads: its count, ends, median and 90th percentile,
// each one of the values themselves (no interpolation).

#include <cstdint>
#include <vector>

namespace kestrune::metrics {

struct DurationStats {
  int64_t count = 0;
  int64_t min = 0;
  int64_t p50 = 0;
  int64_t p90 = 0;
  int64_t max = 0;
  bool operator==(const DurationStats&) const = default;
};

// All fields 0 for no values. p50 is the value at n / 2 of the ascending list;
// p90 the one at (9n - 9) / 10, or at n / 2 when that is further up, so that
// the 90th percentile never lies below the median (two values would give
// the smaller as p90 and the larger as median otherwise).
DurationStats summarize_durations(std::vector<int64_t> values);

}  // namespace kestrune::metrics
