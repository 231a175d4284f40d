#pragma once
// Clipping a product's text (titles, group and skill names) to what we show.

#include <cstddef>

#include "platform/clip.hpp"

namespace kestrune::adapters {

using platform::clip_text;
using platform::trim_white_space;

// Session titles keep this many characters.
inline constexpr size_t kTitleChars = 120;

}  // namespace kestrune::adapters
