#include <gtest/gtest.h>

#include "platform/clip.hpp"

namespace kestrune::platform {
namespace {

TEST(ClipText, TrimsUnicodeWhiteSpaceAndCutsByCharacters) {
  struct Case {
    std::string text;
    size_t max;
    std::optional<std::string> clipped;
  };
  const std::string han(150, 'x');
  std::string chinese;
  for (int i = 0; i < 130; ++i) chinese += "标";
  std::string chinese120;
  for (int i = 0; i < 120; ++i) chinese120 += "标";
  const Case cases[] = {
      {"  Notes  ", 120, "Notes"},
      {"\t\n\v\f\r x \u0085\u00a0", 120, "x"},
      {"\u3000\u2000\u200a\u2028\u2029\u202f\u205f\u1680任务\u3000", 120, "任务"},
      {"a b", 120, "a b"},                            // inner white space stays
      {"\u200bzero-width", 120, "\u200bzero-width"},  // not White_Space
      {"", 120, std::nullopt},
      {"   ", 120, std::nullopt},
      {"\u3000", 120, std::nullopt},
      {han, 120, std::string(120, 'x')},
      {chinese, 120, chinese120},
      {"ab\U0001F600cd", 3, "ab\U0001F600"},
      {"  abc  ", 60, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.max), c.clipped) << c.text;
}

// Only the true bytes of a white space are trimmed: a stray continuation byte,
// a sequence of the wrong length or an overlong form of U+0085 stays.
TEST(ClipText, BytesThatAreNotUtf8AreNoWhiteSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"\x85x\x85", "\x85x\x85"},         {"\xC2\x80\x85x", "\xC2\x80\x85x"},
      {"x\xE0\x82\x85", "x\xE0\x82\x85"}, {"\xC2x", "\xC2x"},
      {"\xC2\x85x\xE3\x80\x80", "x"},     {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kestrune::platform
