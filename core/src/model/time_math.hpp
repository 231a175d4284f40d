#pragma once
// Millisecond arithmetic that saturates at the i64 bounds instead of
// overflowing: product timestamps are outside input, and a time read as
// i64::MAX must still give a usable (if absurd) gap, span or duration.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrune::model {

inline constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinMs = std::numeric_limits<int64_t>::min();

constexpr int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxMs : kMinMs;
  return r;
}

constexpr int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMaxMs : kMinMs;
  return r;
}

// Truncation toward zero; NaN gives 0 and values beyond the range the nearest bound.
inline int64_t truncate_to_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it truncates into range.
  if (v >= 9223372036854775808.0) return kMaxMs;
  if (v < -9223372036854775808.0) return kMinMs;
  return static_cast<int64_t>(v);
}

}  // namespace kestrune::model
