#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace kestrune::updater {
namespace {

struct Expected {
  std::string latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;
  std::optional<std::string> pub_date;
  std::string notes;
  bool force;
  bool has_update;
};

void expect_evaluation(std::string_view text, const Expected& want) {
  SCOPED_TRACE(std::string(text));
  auto manifest = read_update_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error().display();
  ManifestEvaluation e = evaluate_manifest(*manifest, kCurrentVersion, kPlatformName);
  EXPECT_EQ(e.latest_version, want.latest_version);
  EXPECT_EQ(e.download_url, want.download_url);
  EXPECT_EQ(e.sha256, want.sha256);
  EXPECT_EQ(e.pub_date, want.pub_date);
  EXPECT_EQ(e.notes, want.notes);
  EXPECT_EQ(e.force, want.force);
  EXPECT_EQ(e.has_update, want.has_update);
}

const std::optional<std::string> kNone;

TEST(Manifest, EvaluatesEachCase) {
  struct Case {
    const char* json;
    Expected want;
  };
  const Case cases[] = {
      // Top level only.
      {R"({"version":"0.2.0","url":"https://x/a.exe","sha256":"ab"})",
       {"0.2.0", "https://x/a.exe", "ab", kNone, "", false, true}},
      // Another platform's entry only: the top level serves.
      {R"({"version":"0.2.0","url":"https://x/a.exe","sha256":"ab",
           "platforms":{"linux-x86_64":{"url":"https://x/l","sha256":"cd"}}})",
       {"0.2.0", "https://x/a.exe", "ab", kNone, "", false, true}},
      // A blank entry url hides the top-level one.
      {R"({"version":"0.2.0","url":"https://x/a.exe",
           "platforms":{"windows-x86_64":{"url":"   "}}})",
       {"0.2.0", kNone, kNone, kNone, "", false, false}},
      // The entry's digest null or missing: the top level's.
      {R"({"version":"0.2.0","sha256":"top",
           "platforms":{"windows-x86_64":{"url":"https://x/w.exe","sha256":null}}})",
       {"0.2.0", "https://x/w.exe", "top", kNone, "", false, true}},
      {R"({"version":"0.2.0","sha256":"top","platforms":{"windows-x86_64":{"url":"https://x/w.exe"}}})",
       {"0.2.0", "https://x/w.exe", "top", kNone, "", false, true}},
      // A blank entry digest: none, no fallback.
      {R"({"version":"0.2.0","sha256":"top",
           "platforms":{"windows-x86_64":{"url":"https://x/w.exe","sha256":" \u3000"}}})",
       {"0.2.0", "https://x/w.exe", kNone, kNone, "", false, true}},
      // The address is kept with its spaces.
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":" https://x/w.exe "}}})",
       {"0.2.0", " https://x/w.exe ", kNone, kNone, "", false, true}},
      // Newer, but no address at all.
      {R"({"version":"0.2.0"})", {"0.2.0", kNone, kNone, kNone, "", false, false}},
      // force handed on, equal version.
      {R"({"version":"0.1.0","force":true,"url":"https://x/a.exe","pub_date":"2026-01-02","notes":"n"})",
       {"0.1.0", "https://x/a.exe", kNone, "2026-01-02", "n", true, false}},
      {R"({"version":"0.2.0","force":null,"notes":null,"pub_date":null,"url":null,"sha256":null})",
       {"0.2.0", kNone, kNone, kNone, "", false, false}},
      // Two entries of one name: the later counts.
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/1"},
                                         "windows-x86_64":{"url":"https://x/2"}}})",
       {"0.2.0", "https://x/2", kNone, kNone, "", false, true}},
      // Unlisted keys with nested values are skipped; so is a capital "Version".
      {R"({"Version":"9.0.0","extra":{"a":[1,{"b":null}]},"more":[[]],"version":"0.2.0","url":"https://x/a"})",
       {"0.2.0", "https://x/a", kNone, kNone, "", false, true}},
      // An empty platforms object is none.
      {R"( {"version":" V0.3.1-beta ","platforms":{},"url":"https://x/a"} )",
       {"0.3.1-beta", "https://x/a", kNone, kNone, "", false, true}},
      // The positional form.
      {R"(["0.2.0","d","n",true,"https://x/a","ab",{"windows-x86_64":["https://x/w"]}])",
       {"0.2.0", "https://x/w", "ab", "d", "n", true, true}},
      {R"(["0.2.0"])", {"0.2.0", kNone, kNone, kNone, "", false, false}},
  };
  for (const Case& c : cases) expect_evaluation(c.json, c.want);
}

TEST(Manifest, RejectsWhatBreaksTheRecord) {
  const char* cases[] = {
      "",
      "   ",
      R"("0.2.0")",
      R"({"Version":"0.2.0"})",
      R"({"version":1.2})",
      R"({"version":null})",
      R"({"version":"0.2.0","force":"true"})",
      R"({"version":"0.2.0","platforms":null})",
      R"({"version":"0.2.0","platforms":[]})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":null}})",
      R"({"version":"0.2.0","platforms":{"other":{"sha256":"x"}}})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":null}}})",
      R"({"version":"0.2.0","version":"0.3.0"})",
      R"({"version":"0.2.0","platforms":{"w":{"url":"a","url":"b"}}})",
      R"({"version":"0.2.0"}})",
      R"({"version":"0.2.0"} x)",
      R"({"version":"0.2.0","notes":5})",
      R"({"version":"0.2.0","url":{}})",
      R"([])",
      R"(["0.2.0",null,null,null,null,null,null,null])",
      "<html><body>Not here</body></html>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_update_manifest(text));
  }
}

TEST(Manifest, BlankIsUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"));
  EXPECT_FALSE(is_blank("\u200B"));
  EXPECT_FALSE(is_blank("\uFEFF"));
}

}  // namespace
}  // namespace kestrune::updater
