/*
 * Checks how an export's file name is reduced to one component, refused or numbered, and what ends
 * up on disk. Most tests call save_export_file with an injected environment lookup, so the home
 * folder is a path inside a temporary directory. The last test goes through the command instead
 * and has to change the real environment variables. Error texts are compared whole, including the
 * system error number.
 */
#include "commands/save_export.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cache_fixture.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;
using Saved = std::expected<std::string, std::string>;

using kestrune::test::read_file;

class SaveExport : public ::testing::Test {
 protected:
  // The path is captured by value, so the returned lookup does not depend on the fixture. Any key
  // but HOME reads as unset.
  platform::EnvLookup env_with_home() const {
    return [home = home()](std::string_view key) -> std::optional<std::string> {
      if (key == "HOME") return home.string();
      return std::nullopt;
    };
  }
  static std::optional<std::string> no_env(std::string_view) { return std::nullopt; }
  // The fixture does not create this folder, so its absence after a call proves that nothing was
  // written.
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path downloads() const { return home() / "Downloads"; }
  Saved save(std::string_view filename, std::string_view content = "x") {
    return save_export_file(filename, content, env_with_home());
  }
  kestrune::test::TempDir tmp_;
};

TEST_F(SaveExport, TheLastComponentIsSavedInDownloads) {
  // Slashes, backslashes and a drive prefix all end a component, and a trailing slash is dropped:
  // "C:report.md" and "report.md/" both give report.md.
  for (std::string_view filename :
       {"sub\\report.md", "C:\\x\\report.md", "C:report.md", "../report.md", "report.md/"}) {
    // Without this the second round would find the name taken and answer report-2.md.
    fs::remove_all(downloads());
    EXPECT_EQ(save(filename), Saved((downloads() / "report.md").string())) << filename;
  }
}

TEST_F(SaveExport, RefusedNamesCreateNothing) {
  // Two dots inside a name are enough for refusal, as in a..b.md, and a bare network share is not
  // saved under the share's name.
  for (std::string_view filename :
       {"", ".", "..", "a/..", "a..b.md", "C:", "C:\\", "\\\\server\\share"}) {
    EXPECT_EQ(save(filename), Saved(std::unexpected("无效的导出文件名"))) << filename;
    // Refused before the home folder is asked for.
    EXPECT_EQ(save_export_file(filename, "x", no_env), Saved(std::unexpected("无效的导出文件名")));
  }
  EXPECT_FALSE(fs::exists(home()));
}

TEST_F(SaveExport, FolderFailures) {
  EXPECT_EQ(save_export_file("r.md", "x", no_env), Saved(std::unexpected("找不到用户主目录")));
  // A NUL would cut the name in the C call and write another file.
  EXPECT_EQ(save(std::string_view("r\0.md", 5)),
            Saved(std::unexpected("写入文件失败：Invalid argument (os error 22)")));
  // Both refusals come before any folder is created.
  EXPECT_FALSE(fs::exists(home()));

  fs::create_directories(home());
  // A regular file in the folder's place makes creating the folder fail, and its content must
  // survive that.
  std::ofstream(downloads()) << "a file";
  EXPECT_EQ(save("r.md"),
            Saved(std::unexpected("无法创建下载目录：Not a directory (os error 20)")));
  EXPECT_EQ(read_file(downloads()), "a file");
}

TEST_F(SaveExport, NumbersFollowTakenNamesAndLeaveThemAlone) {
  ASSERT_TRUE(save("report.md", "one"));
  EXPECT_TRUE(fs::is_directory(downloads()));
  // The number goes before the extension and starts at 2, since the unnumbered file counts as the
  // first.
  EXPECT_EQ(save("report.md", "two"), Saved((downloads() / "report-2.md").string()));
  EXPECT_EQ(save("report.md", "three"), Saved((downloads() / "report-3.md").string()));
  EXPECT_EQ(read_file(downloads() / "report.md"), "one");
  EXPECT_EQ(read_file(downloads() / "report-2.md"), "two");
  EXPECT_EQ(read_file(downloads() / "report-3.md"), "three");

  // Together with the plain name this takes 999 names, full and full-2 to full-999. The search
  // then gives up with the system's "File exists" error instead of trying full-1000.
  for (int n = 2; n <= 999; ++n) std::ofstream(downloads() / ("full-" + std::to_string(n)));
  std::ofstream(downloads() / "full");
  EXPECT_EQ(save("full"), Saved(std::unexpected("写入文件失败：File exists (os error 17)")));
}

TEST_F(SaveExport, TheCommandAnswersThePath) {
  // A variable that was unset gets no entry here, so the restoring loop leaves it unset.
  std::map<std::string, std::string> saved_env;
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* v = getenv(name)) saved_env[name] = v;
  }
  setenv("HOME", home().c_str(), 1);
  // Leaves HOME as the one source for the home folder, whatever the machine running the test has
  // set.
  unsetenv("USERPROFILE");
  auto host = std::make_shared<test::TestHost>();  // no state: save_export needs none
  EXPECT_EQ(test::invoke(host, "save_export", R"({"filename":"a.md","content":""})"),
            Answer("\"" + (downloads() / "a.md").string() + "\""));
  // Empty content is a valid export and still creates the file.
  EXPECT_EQ(fs::file_size(downloads() / "a.md"), 0u);
  EXPECT_EQ(test::invoke(host, "save_export", R"({"content":"x"})"),
            test::error("invalid args `filename` for command `save_export`: command save_export "
                        "missing required key filename"));
  EXPECT_EQ(test::invoke(host, "save_export", R"({"filename":"b.md","content":5})"),
            test::error("invalid args `content` for command `save_export`: invalid type: "
                        "integer `5`, expected a string"));
  // Both are cleared first, then those that had a value get it back; later tests in this process
  // see the same environment.
  for (const char* name : {"HOME", "USERPROFILE"}) unsetenv(name);
  for (const auto& [name, value] : saved_env) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
}  // namespace kestrune::commands
