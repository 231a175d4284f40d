#pragma once
// The enumerations of the normalised model. Each travels and is stored as its
// lower snake-case text; the numeric value is its position, which also orders it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::model {

enum class Agent : uint8_t { WorkBuddy = 0, QwenWork = 1, DoubaoWork = 2 };
enum class SessionKind : uint8_t { Main = 0, Subagent = 1 };
enum class StepKind : uint8_t {
  UserPrompt = 0,
  ModelOutput = 1,
  ToolResult = 2,
  TurnEnd = 3,
  ContextSnapshot = 4
};
enum class Bucket : uint8_t { Model = 0, Tool = 1, Interaction = 2, Other = 3 };
enum class DurationSource : uint8_t { Reported = 0, Inferred = 1, Estimated = 2, Missing = 3 };

inline constexpr std::array<Agent, 3> kAllAgents{Agent::WorkBuddy, Agent::QwenWork,
                                                 Agent::DoubaoWork};

std::string_view to_text(Agent v);
std::string_view to_text(SessionKind v);
std::string_view to_text(StepKind v);
std::string_view to_text(Bucket v);
std::string_view to_text(DurationSource v);

// An agent text reads back ignoring ASCII case ("WorkBuddy" is workbuddy); the
// other enumerations only from their exact text.
std::optional<Agent> agent_from_text(std::string_view text);
std::optional<SessionKind> session_kind_from_text(std::string_view text);
std::optional<StepKind> step_kind_from_text(std::string_view text);
std::optional<Bucket> bucket_from_text(std::string_view text);
std::optional<DurationSource> duration_source_from_text(std::string_view text);

// The row readers' failure for a stored text that names no value.
std::string unknown_value_error(std::string_view column);

}  // namespace kestrune::model
