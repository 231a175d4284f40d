/*
 * Checks the summary of a list of durations: count, smallest, median, 90th percentile and largest.
 * A table covers small and unsorted lists, one random test checks properties that hold for any
 * list, and another compares with ranks taken from a fully sorted copy. Seeds are fixed, so a
 * failure repeats on the next run.
 */
#include "metrics/durations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace kestrune::metrics {
namespace {

std::vector<int64_t> one_to(int64_t n) {
  std::vector<int64_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 1);
  return v;
}

TEST(SummarizeDurations, Table) {
  struct Case {
    std::vector<int64_t> values;
    DurationStats want;
  };
  std::vector<int64_t> twenty_one = one_to(21);
  // Reversed so that the summary cannot rely on its input being sorted.
  std::reverse(twenty_one.begin(), twenty_one.end());
  // The expected figures are count, min, p50, p90 and max. For ten values p50 is at index 10 / 2 =
  // 5, the value 6, and p90 at (90 - 9) / 10 = 8, the value 9. An empty list gives zeros.
  const Case cases[] = {
      {{}, {0, 0, 0, 0, 0}},
      {{7}, {1, 7, 7, 7, 7}},
      // The p90 index (9n - 9) / 10 is 0 for two values; the median's index
      // is taken instead so that p90 is not below p50.
      {{5, 1}, {2, 1, 5, 5, 5}},
      {{3, 1, 2}, {3, 1, 2, 2, 3}},
      {one_to(10), {10, 1, 6, 9, 10}},
      {twenty_one, {21, 1, 11, 19, 21}},
      {{0, -40, 12, 3}, {4, -40, 3, 3, 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_durations(c.values), c.want) << testing::PrintToString(c.values);
  }
}

TEST(SummarizeDurations, OnRandomListsEveryFieldIsAnElementInOrder) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 500; ++round) {
    // At least one element, since the zeros for an empty list would not be found in it.
    std::vector<int64_t> v(rng() % 60 + 1);
    for (auto& x : v) x = static_cast<int64_t>(rng() % 2001) - 1000;
    DurationStats s = summarize_durations(v);
    ASSERT_EQ(s.count, static_cast<int64_t>(v.size()));
    EXPECT_LE(s.min, s.p50);
    EXPECT_LE(s.p50, s.p90);
    EXPECT_LE(s.p90, s.max);
    // Rules out interpolation: a median averaged from two neighbours would often not be in the
    // list.
    for (int64_t field : {s.min, s.p50, s.p90, s.max})
      EXPECT_NE(std::find(v.begin(), v.end(), field), v.end());
  }
}

TEST(SummarizeDurations, OnRandomListsTheFieldsAreTheSortedListsRanks) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 500; ++round) {
    // Few distinct values, so that ties surround the ranks.
    std::vector<int64_t> v(rng() % 300 + 1);
    const uint64_t spread = round % 2 ? 5 : 100000;
    for (auto& x : v) x = static_cast<int64_t>(rng() % spread);
    // Sorting happens on a copy, so the function under test still gets the unsorted list.
    std::vector<int64_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    // The list is never empty, which matters because `9 * n - 9` is unsigned and would wrap at 0.
    // For two values the formula gives 0 and `n / 2` gives 1, so the larger index wins.
    const DurationStats want{static_cast<int64_t>(n), sorted.front(), sorted[n / 2],
                             sorted[std::max((9 * n - 9) / 10, n / 2)], sorted.back()};
    EXPECT_EQ(summarize_durations(v), want) << testing::PrintToString(v);
  }
}

}  // namespace
}  // namespace kestrune::metrics
