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

}  // namespace
}  // namespace kestrune::platform
