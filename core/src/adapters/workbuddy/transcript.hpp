#pragma once
// Parsing one WorkBuddy session transcript (main session or sub-agent) into
// its ParsedSource: one pass over the file, one line at a time.

#include <cstddef>

#include "adapters/adapter.hpp"

namespace kestrune::adapters::workbuddy {

// Skill names shown as "Skill::<name>" keep this many characters.
inline constexpr size_t kSkillChars = 80;

// One Session named after the file's stem, with its turns; the lines that
// cannot be used are counted in the warnings, never fatal. Titles are read
// only with `with_titles`. Fails only when the file cannot be opened or read
// (an Io error naming the file's last component).
Result<model::ParsedSource> parse_transcript(const DiscoveredSource& source, bool with_titles);

}  // namespace kestrune::adapters::workbuddy
