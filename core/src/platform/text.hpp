#pragma once
// UTF-8 over bytes that may not be UTF-8 (file contents, path names, stored
// texts): checking, repairing and cutting by characters.

#include <string>
#include <string_view>

namespace kestrune::platform {

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `max_chars` characters of the text (an invalid sequence counts as
// one, as utf8_lossy replaces it by one).
std::string_view utf8_prefix(std::string_view text, size_t max_chars);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace kestrune::platform
