/*
 * Pins down the small platform helpers: where the home and data folders are looked for, how broken
 * UTF-8 is shown, how paths split into texts, how file times round, and how errors read. The
 * folder tests run on made-up environments from env_of, so the real variables play no part. The
 * other tests compare fixed inputs with fixed results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "model/error.hpp"
#include "platform/env.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kestrune::platform {
namespace {

// The returned lookup owns its map, so a temporary map may be passed in. A name that is absent
// gives nullopt, but one set to "" gives an empty string, which lets the tests tell unset from
// empty.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(HomeDir, Rules) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> home;
  };
  // USERPROFILE wins over HOME, and an empty value falls through to the next variable instead of
  // naming an empty folder.
  const Case cases[] = {
      {{{"USERPROFILE", "/p"}, {"HOME", "/h"}}, "/p"},
      {{{"USERPROFILE", ""}, {"HOME", "/h"}}, "/h"},
      {{{"USERPROFILE", ""}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto home = home_dir(env_of(c.vars));
    EXPECT_EQ(home ? std::optional(home->string()) : std::nullopt, c.home);
  }
}

TEST(DataFolders, EmptyVariablesCountAsUnset) {
  auto s = [](auto p) { return p ? std::optional(p->string()) : std::nullopt; };
  EXPECT_EQ(s(app_data_dir(env_of({{"APPDATA", "/a"}, {"HOME", "/h"}}))), "/a");
  EXPECT_EQ(s(app_data_dir(env_of({{"APPDATA", ""}, {"XDG_DATA_HOME", "/x"}}))), "/x");
  EXPECT_EQ(s(app_data_dir(env_of({{"APPDATA", ""}, {"HOME", "/h"}}))), "/h/.local/share");
  EXPECT_EQ(s(local_app_data_dir(env_of({{"LOCALAPPDATA", "/l"}}))), "/l");
  EXPECT_EQ(s(local_app_data_dir(env_of({{"LOCALAPPDATA", ""}, {"HOME", "/h"}}))), "/h/.cache");
  EXPECT_EQ(s(local_app_data_dir(env_of({{"LOCALAPPDATA", ""}}))), std::nullopt);
  // Both fall back under the home the products are read from.
  EXPECT_EQ(s(app_data_dir(env_of({{"USERPROFILE", "/p"}, {"HOME", "/h"}}))), "/p/.local/share");
  EXPECT_EQ(s(local_app_data_dir(env_of({{"USERPROFILE", "/p"}, {"HOME", "/h"}}))), "/p/.cache");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  EXPECT_EQ(utf8_lossy("中文"), "中文");
  // The literal is split because b is a hex digit: written in one piece, the escape would run on
  // as \xFFb.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  // Both bytes are a valid beginning of one character, so they share a single replacement.
  EXPECT_EQ(utf8_lossy("\xE4\xB8"), "\uFFFD");                  // truncated 3-byte sequence
  // A0 may not follow ED, so no two of these bytes belong together and each is replaced by itself.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");            // overlong
  EXPECT_FALSE(is_valid_utf8("\xF5\x80\x80\x80"));
}

TEST(PathTexts, StemAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
    std::optional<std::string> ext;
  };
  // The last dot splits the name, except when it leads it: .hidden is all stem. A trailing dot
  // gives an empty extension, which differs from none.
  const Case cases[] = {
      {"/a/b/session.jsonl", "session.jsonl", "session", "jsonl"},
      {"/a/b/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
      {"/a/.hidden", ".hidden", ".hidden", std::nullopt},
      {"/a/..", "..", "..", std::nullopt},
      {"/a/noext", "noext", "noext", std::nullopt},
      {"/a/b/", "b", "b", std::nullopt},
      {"/", "", "", std::nullopt},
      {"", "", "", std::nullopt},
      {"dir/name.", "name.", "name", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_text(c.path), c.name) << c.path;
    EXPECT_EQ(file_stem_text(c.path), c.stem) << c.path;
    EXPECT_EQ(extension_text(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(file_stem_text("/x/a\xFF.jsonl"), "a\uFFFD");
}

TEST(PathTexts, MtimeTruncatesTowardZero) {
  struct stat st{};
  st.st_mtim = {0, 1'500'000};
  EXPECT_EQ(mtime_ms(st), 1);
  // -1 s plus 998.5 ms is -1.5 ms; rounding down would give -2, truncation gives -1.
  st.st_mtim = {-1, 998'500'000};  // 1.5 ms before the epoch
  EXPECT_EQ(mtime_ms(st), -1);
  st.st_mtim = {1'700'000'000, 999'999'999};
  EXPECT_EQ(mtime_ms(st), 1'700'000'000'999);
}

TEST(CoreErrorDisplay, Variants) {
  using model::CoreError;
  // Only the last path component may appear in the text, so the folders above cache stay out of
  // messages.
  EXPECT_EQ(CoreError::io("/secret/home/cache", 2).display(),
            "io error on cache: No such file or directory (os error 2)");
  EXPECT_EQ(CoreError::database("disk I/O error").display(), "database error: disk I/O error");
  EXPECT_EQ(CoreError::text("找不到可以放数据库副本的缓存目录").display(),
            "找不到可以放数据库副本的缓存目录");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kestrune::platform
