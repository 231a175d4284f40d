#pragma once
// Benchmark labels: the user's tag on one turn, stored under the turn's agent,
// session id, ordinal and start so that it outlives the turn's row ids.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace kestrune::store {

// Labels keep this many characters.
inline constexpr size_t kLabelChars = 64;

// Milliseconds since the epoch; a seam so tests can fix the clock.
using Clock = std::function<int64_t()>;
const Clock& system_clock_ms();

// Nothing, or a text trimmed of Unicode white space at both ends, is no label;
// otherwise its first 64 characters, not trimmed again.
std::optional<std::string> normalize_label(const std::optional<std::string_view>& label);

// Sets or, with no label, removes the label of one turn. Gives the label as
// stored. An unknown turn: "没有编号为 {} 的轮次", nothing changed.
model::Result<std::optional<std::string>> set_turn_label(
    db::Connection& conn, int64_t turn_id, const std::optional<std::string_view>& label,
    const Clock& clock = system_clock_ms());

// Removes every label stored under the session row's agent and session id (other
// rows sharing the session id included), then puts the label on the session
// row's first turn that shows any activity, else its lowest ordinal. All of it
// or nothing: a refusal or a failing statement leaves every label as it was.
// "没有编号为 {} 的任务" for an unknown session row, "任务 {} 没有可标记的对话轮次"
// when a label is given and the row has no turn.
model::Result<std::optional<std::string>> set_task_label(
    db::Connection& conn, int64_t session_rowid, const std::optional<std::string_view>& label,
    const Clock& clock = system_clock_ms());

}  // namespace kestrune::store
