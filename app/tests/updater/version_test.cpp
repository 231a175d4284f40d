/*
 * Checks how version texts are parsed, compared with the current version and shown, by running one
 * table through all three functions. A second test compares pairs of versions directly.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

// An empty `triple` means that parsing must fail, and `newer` is then false. `display` is expected
// for unreadable texts too.
struct VersionCase {
  std::string text;
  std::optional<VersionTriple> triple;
  bool newer;
  std::string display;
};

TEST(Version, TableAgainstTheCurrentVersion) {
  const std::optional<VersionTriple> invalid;
  // The rows fix these rules: missing pieces count as 0, so "V1" is 1.0.0; whatever follows the
  // third number is ignored, so "1.2.3.x" passes while "1.x" fails. White space is cut before the
  // leading v's, which is why "v 1.2" shows as " 1.2". A piece may be as large as 64 bits hold,
  // but not one more.
  const VersionCase cases[] = {
      {"0.1", VersionTriple{0, 1, 0}, false, "0.1"},
      {"0.1.0-beta", VersionTriple{0, 1, 0}, false, "0.1.0-beta"},
      {"V0.2.0-beta", VersionTriple{0, 2, 0}, true, "0.2.0-beta"},
      {" 0.2.0\n", VersionTriple{0, 2, 0}, true, "0.2.0"},
      {"vV0.2", VersionTriple{0, 2, 0}, true, "0.2"},
      {"V1", VersionTriple{1, 0, 0}, true, "1"},
      {"0.1.1+build.7", VersionTriple{0, 1, 1}, true, "0.1.1+build.7"},
      {"00.01.0002", VersionTriple{0, 1, 2}, true, "00.01.0002"},
      {"0.1.0.9", VersionTriple{0, 1, 0}, false, "0.1.0.9"},
      {"1.2.3.x", VersionTriple{1, 2, 3}, true, "1.2.3.x"},
      {"1.2.3.", VersionTriple{1, 2, 3}, true, "1.2.3."},
      {"1.2.", invalid, false, "1.2."},
      {"1.", invalid, false, "1."},
      {"1..2", invalid, false, "1..2"},
      {".1", invalid, false, ".1"},
      {"1.x", invalid, false, "1.x"},
      {"v 1.2", invalid, false, " 1.2"},
      {"-1.0", invalid, false, "-1.0"},
      {"+1.0", invalid, false, "+1.0"},
      {"", invalid, false, ""},
      {"v", invalid, false, ""},
      {"\uFF11.\uFF12", invalid, false, "\uFF11.\uFF12"},
      {"18446744073709551615", VersionTriple{18446744073709551615u, 0, 0}, true,
       "18446744073709551615"},
      {"18446744073709551616", invalid, false, "18446744073709551616"},
      {"\u30000.2.0\u0085", VersionTriple{0, 2, 0}, true, "0.2.0"},
      {"\u200B0.2.0", invalid, false, "\u200B0.2.0"},
  };
  auto current = parse_version(kCurrentVersion);
  ASSERT_TRUE(current);
  // The `newer` column holds only against 0.1.0, so a new current version stops the test here
  // until the table is adapted.
  EXPECT_EQ(*current, (VersionTriple{0, 1, 0}));
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto triple = parse_version(c.text);
    EXPECT_EQ(triple, c.triple);
    EXPECT_EQ(triple && is_newer(*triple, *current), c.newer);
    EXPECT_EQ(display_version(c.text), c.display);
  }
}

TEST(Version, ComparesEachPieceAsANumber) {
  // Compared as text, "0.10.0" would come before "0.9.0".
  EXPECT_TRUE(is_newer(*parse_version("0.10.0"), *parse_version("0.9.0")));
  EXPECT_FALSE(is_newer(*parse_version("0.9.0"), *parse_version("0.10.0")));
  // Equal versions aren't newer, so the same release isn't reported as an update.
  EXPECT_FALSE(is_newer(*parse_version("1.2.3"), *parse_version("1.2.3")));
  EXPECT_TRUE(is_newer(*parse_version("2.0.0"), *parse_version("1.99.99")));
  EXPECT_TRUE(is_newer(*parse_version("1.2.4"), *parse_version("1.2.3")));
}

}  // namespace
}  // namespace kestrune::updater
