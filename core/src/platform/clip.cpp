#include "platform/clip.hpp"

#include <cstdint>

namespace kestrune::platform {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(char byte) {
  return (static_cast<uint8_t>(byte) & 0xC0) == 0x80;
}

// The scalar value of the sequence s[begin, end): a lead byte and its
// continuation bytes. Anything but the one shortest form of a value (a stray
// continuation byte, a lead with too few or too many, an overlong form)
// reads as U+FFFD, so that only the true bytes of a white space count as one.
char32_t decode(std::string_view s, size_t begin, size_t end) {
  constexpr char32_t kNone = 0xFFFD;
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  size_t n = end - begin;
  uint8_t lead = b(begin);
  size_t wanted = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (n != wanted) return kNone;
  if (n == 1) return lead;
  char32_t c = lead & (0x7F >> n);
  for (size_t k = begin + 1; k < end; ++k) c = (c << 6) | (b(k) & 0x3F);
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  return c < kLeast[n] ? kNone : c;
}

size_t next_start(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && is_continuation(s[i])) ++i;
  return i;
}

size_t previous_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && is_continuation(s[i])) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = next_start(text, begin);
    if (!is_white_space(decode(text, begin, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previous_start(text, end);
    if (!is_white_space(decode(text, start, end))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> clip_text(std::string_view text, size_t max_chars) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  size_t end = 0;
  for (size_t n = 0; n < max_chars && end < trimmed.size(); ++n) end = next_start(trimmed, end);
  return std::string(trimmed.substr(0, end));
}

}  // namespace kestrune::platform
