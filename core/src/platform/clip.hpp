#pragma once
// Clipping a free text (product titles, group names, benchmark labels) to
// what we keep.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

// The text without Unicode white space (the White_Space property, U+3000 and
// U+00A0 included) at either end, in UTF-8; bytes that are not UTF-8 are no
// white space and stay.
std::string_view trim_white_space(std::string_view text);

// The trimmed text cut to its first `max_chars` Unicode scalar values; nothing
// when the trimmed text is empty. The text must be valid UTF-8.
std::optional<std::string> clip_text(std::string_view text, size_t max_chars);

}  // namespace kestrune::platform
