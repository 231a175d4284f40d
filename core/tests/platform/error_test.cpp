/*
 * Checks that TRY unwraps a result or leaves the enclosing function with its error. The helpers
 * record their calls in a trace, which shows how far the function got.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrune::platform {
namespace {

Result<std::unique_ptr<int>> make(bool ok, std::vector<std::string>& trace) {
  trace.push_back("make");
  if (!ok) return text_error("no value");
  return std::make_unique<int>(41);
}

Result<void> check(bool ok, std::vector<std::string>& trace) {
  trace.push_back("check");
  if (!ok) return text_error("check failed");
  return {};
}

// A move-only value comes out of TRY; the first error returns at once.
Result<int> both(bool a, bool b, std::vector<std::string>& trace) {
  auto p = TRY(make(a, trace));
  // A Result<void> has no value to keep, so TRY stands here as a statement of its own.
  TRY(check(b, trace));
  trace.push_back("end");
  return *p + 1;
}

TEST(Try, GivesTheValueOrReturnsTheFirstError) {
  struct Case {
    bool a, b;
    Result<int> want;
    std::vector<std::string> trace;
  };
  // The trace proves the early return: when make fails, check is not called. On success the value
  // is 41 + 1 = 42.
  const std::vector<Case> cases = {
      {true, true, 42, {"make", "check", "end"}},
      {false, true, text_error("no value"), {"make"}},
      {true, false, text_error("check failed"), {"make", "check"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> trace;
    EXPECT_EQ(both(c.a, c.b, trace), c.want);
    EXPECT_EQ(trace, c.trace);
  }
}

}  // namespace
}  // namespace kestrune::platform
