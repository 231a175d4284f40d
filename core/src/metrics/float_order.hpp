#pragma once
// The IEEE 754 total order of doubles, in which the tables of tools and models
// rank their time: -0 below +0, and a NaN with the sign bit clear above every
// number, so that a ranking never depends on what a comparison with NaN says.

#include <bit>
#include <cstdint>

namespace kestrune::metrics {

// Keys that compare as signed integers in the total order of their doubles.
constexpr int64_t total_order_key(double v) {
  auto bits = std::bit_cast<int64_t>(v);
  // Negative values order backwards by their bits: flip all but the sign.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

}  // namespace kestrune::metrics
