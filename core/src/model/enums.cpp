/*
 * Converts the model's enumerations to their stored texts and back through one table per
 * enumeration. A value's number is its index in the table, so to_text is a lookup and the reverse
 * a linear search over the same texts. Unknown text gives nothing rather than a default, which
 * leaves the failure to the caller.
 */
#include "model/enums.hpp"

#include <fmt/format.h>

namespace kestrune::model {
namespace {

// The order must match the enumerators in enums.hpp: moving an entry changes both the text written
// for a value and the value read from a stored text.
constexpr std::array<std::string_view, 3> kAgentTexts{"workbuddy", "qwenwork", "doubaowork"};
constexpr std::array<std::string_view, 2> kSessionKindTexts{"main", "subagent"};
constexpr std::array<std::string_view, 5> kStepKindTexts{
    "user_prompt", "model_output", "tool_result", "turn_end", "context_snapshot"};
constexpr std::array<std::string_view, 4> kBucketTexts{"model", "tool", "interaction", "other"};
constexpr std::array<std::string_view, 4> kDurationSourceTexts{"reported", "inferred", "estimated",
                                                               "missing"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; other bytes, such as those of UTF-8 letters,
    // must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <typename E, size_t N>
std::optional<E> exact(const std::array<std::string_view, N>& texts, std::string_view text) {
  // Among the buckets "tool" sits at index 1 and gives Bucket::Tool, while "Tool" matches nothing.
  for (size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view to_text(Agent v) {
  // A number outside the table makes at throw std::out_of_range. The returned view points at a
  // string literal, so it never dangles.
  return kAgentTexts.at(static_cast<size_t>(v));
}
std::string_view to_text(SessionKind v) {
  return kSessionKindTexts.at(static_cast<size_t>(v));
}
std::string_view to_text(StepKind v) {
  return kStepKindTexts.at(static_cast<size_t>(v));
}
std::string_view to_text(Bucket v) {
  return kBucketTexts.at(static_cast<size_t>(v));
}
std::string_view to_text(DurationSource v) {
  return kDurationSourceTexts.at(static_cast<size_t>(v));
}

std::optional<Agent> agent_from_text(std::string_view text) {
  for (size_t i = 0; i < kAgentTexts.size(); ++i)
    if (equals_ignoring_ascii_case(kAgentTexts[i], text)) return static_cast<Agent>(i);
  return std::nullopt;
}
std::optional<SessionKind> session_kind_from_text(std::string_view text) {
  return exact<SessionKind>(kSessionKindTexts, text);
}
std::optional<StepKind> step_kind_from_text(std::string_view text) {
  return exact<StepKind>(kStepKindTexts, text);
}
std::optional<Bucket> bucket_from_text(std::string_view text) {
  return exact<Bucket>(kBucketTexts, text);
}
std::optional<DurationSource> duration_source_from_text(std::string_view text) {
  return exact<DurationSource>(kDurationSourceTexts, text);
}

std::string unknown_value_error(std::string_view column) {
  return fmt::format("column {} holds a value this build does not know", column);
}

}  // namespace kestrune::model
