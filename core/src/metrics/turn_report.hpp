#pragma once
// The report of one turn, as the page exports it.

#include <string>

#include "store/turn_detail.hpp"

namespace kestrune::metrics {

// Heading, key figures, the tool table and the timeline of steps.
std::string render_turn_markdown(const store::TurnDetail& detail);

// One row per step; a turn without steps gives one summary row. Opens with
// the byte-order mark.
std::string render_turn_csv(const store::TurnDetail& detail);

}  // namespace kestrune::metrics
