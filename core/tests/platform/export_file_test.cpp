/*
 * Checks how an export gets its file name and is saved without replacing anything. The name is cut
 * from a path and numbered when it is taken. The saving tests write into a temporary folder and
 * then look at what is on the disk, so a failure is judged by its error number and by the files
 * left behind.
 */
#include "platform/export_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

using kestrune::test::read_file;

void write_file(const fs::path& p, std::string_view bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a test looks at it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Both slashes separate, and a drive or a share is a prefix, not a name: C:report.md gives
// report.md, while \\server\share has nothing left. Trailing slashes and single dots are skipped.
// Two dots as the last component give no name, and neither does a name with two dots inside, such
// as a..b.md.
TEST(ExportFileName, TakesTheLastComponentOfAWindowsPath) {
  struct Case {
    std::string filename;
    std::optional<std::string> name;
  } cases[] = {
      {"report.md", "report.md"},
      {"sub\\report.md", "report.md"},
      {"C:\\x\\report.md", "report.md"},
      {"C:report.md", "report.md"},
      {"../report.md", "report.md"},
      {"report.md/", "report.md"},
      {"a/./report.md/.", "report.md"},
      {"\\\\server\\share\\report.md", "report.md"},
      {"名字 with blanks,=.csv", "名字 with blanks,=.csv"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"a..b.md", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"/", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.filename), c.name) << c.filename;
}

// The number goes before the last dot, so just the last part of .tar.gz counts as the extension. A
// dot at the very start begins no extension, but one at the end does, although nothing follows it.
TEST(ExportFileName, NumberedFormsKeepTheExtension) {
  struct Case {
    std::string name;
    std::string numbered;
  } cases[] = {
      {"report.md", "report-2.md"},
      {"report", "report-2"},
      {"archive.tar.gz", "archive.tar-2.gz"},
      {".env", ".env-2"},
      {"report.", "report-2."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, 2), c.numbered) << c.name;
  EXPECT_EQ(numbered_file_name("report.md", 999), "report-999.md");
}

class NewFile : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path(); }
  // On an error this returns the empty path, so a comparison with the expected path fails as well.
  fs::path save(std::string_view name, std::string_view content) {
    auto r = write_new_file(dir(), name, content);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(fs::path());
  }
  kestrune::test::TempDir tmp_;
};

TEST_F(NewFile, WritesTheBytesAsGiven) {
  // The byte order mark, the CR LF and the bare LF must all arrive unchanged; no line end is
  // converted.
  const std::string content =
      "\xEF\xBB\xBF"
      "a,b\r\nc\n";
  EXPECT_EQ(save("report.csv", content), dir() / "report.csv");
  EXPECT_EQ(read_file(dir() / "report.csv"), content);
  EXPECT_EQ(save("empty.md", ""), dir() / "empty.md");
  EXPECT_EQ(fs::file_size(dir() / "empty.md"), 0u);
}

TEST_F(NewFile, TakenNamesAreNumberedAndLeftAlone) {
  write_file(dir() / "report.md", "first");
  fs::create_directory(dir() / "report-2.md");
  // A dangling link is taken too, and its target is never created.
  fs::create_symlink(dir() / "target.md", dir() / "report-3.md");
  EXPECT_EQ(save("report.md", "new"), dir() / "report-4.md");
  EXPECT_EQ(read_file(dir() / "report-4.md"), "new");
  EXPECT_EQ(read_file(dir() / "report.md"), "first");
  EXPECT_TRUE(fs::is_directory(dir() / "report-2.md"));
  EXPECT_FALSE(fs::exists(dir() / "target.md"));
  EXPECT_TRUE(fs::is_symlink(dir() / "report-3.md"));
  // Letter case does not make a name free: report.md and the numbers 2 to 4 in the other spelling
  // all count as taken, so 5 is next.
  EXPECT_EQ(save("Report.md", "x"), dir() / "Report-5.md");

  write_file(dir() / "report", "");
  write_file(dir() / ".env", "");
  write_file(dir() / "report.", "");
  write_file(dir() / "archive.tar.gz", "");
  EXPECT_EQ(save("report", "x"), dir() / "report-2");
  EXPECT_EQ(save(".env", "x"), dir() / ".env-2");
  EXPECT_EQ(save("report.", "x"), dir() / "report-2.");
  EXPECT_EQ(save("archive.tar.gz", "x"), dir() / "archive.tar-2.gz");
}

TEST_F(NewFile, NamesDifferingInLetterCaseAreTaken) {
  write_file(dir() / "report.md", "first");
  write_file(dir() / "NOTES-2.TXT", "second");
  struct Case {
    std::string name;
    std::string saved;
  } cases[] = {
      {"Report.md", "Report-2.md"},
      {"REPORT.MD", "REPORT-3.MD"},  // report.md and Report-2.md are taken
      {"notes.txt", "notes.txt"},
      {"Notes.txt", "Notes-3.txt"},  // notes.txt, then NOTES-2.TXT
      {"Ä.md", "Ä.md"},
      {"ä.md", "ä.md"},  // only ASCII letters fold
  };
  // The cases share one folder and run in order, so each saved file is a taken name for those
  // after it.
  for (const auto& c : cases) EXPECT_EQ(save(c.name, "x"), dir() / c.saved) << c.name;
  EXPECT_EQ(read_file(dir() / "report.md"), "first");
  EXPECT_EQ(read_file(dir() / "NOTES-2.TXT"), "second");
}

TEST_F(NewFile, AllNumbersTakenIsAnError) {
  write_file(dir() / "r.md", "");
  // Numbering runs from 2 to 999. With the plain name that makes 999 taken names, after which the
  // save gives up with EEXIST.
  for (int n = 2; n <= 999; ++n) write_file(dir() / numbered_file_name("r.md", n), "");
  auto r = write_new_file(dir(), "r.md", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), EEXIST);
  EXPECT_FALSE(fs::exists(dir() / "r-1000.md"));
}

TEST_F(NewFile, ANulByteCreatesNothing) {
  // The length is passed because the literal would otherwise end at the NUL byte.
  auto r = write_new_file(dir(), std::string_view("a\0b.md", 6), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), EINVAL);
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(NewFile, AFailedWriteLeavesNoFile) {
  const std::string content(1 << 20, 'x');
  fs::path folder = dir();
  // The size limit and the ignored signal stay inside the child.
  auto cut_short = [&] {
    struct rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default this signal ends the process. Ignored, it lets the write past 4096 of the
    // 1,048,576 bytes fail with EFBIG, so the code under test can handle the error.
    signal(SIGXFSZ, SIG_IGN);
    auto r = write_new_file(folder, "big.md", content);
    // The parent sees only the exit code, so the check is made here: 0 stands for a save that
    // failed with EFBIG.
    _exit(!r && r.error().value() == EFBIG ? 0 : 1);
  };
  EXPECT_EXIT(cut_short(), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(NewFile, ParallelSavesOfOneNameGetFilesOfTheirOwn) {
  constexpr int kSavers = 8;
  std::vector<fs::path> paths(kSavers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&, i] {
      // Each thread fills its own slot, so the vector needs no lock. A failed save leaves an empty
      // path there, which the read back below then shows.
      paths[i] = write_new_file(dir(), "same.md", std::string(1000, char('a' + i))).value_or("");
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), size_t{kSavers});
  // Each file must hold 1000 copies of its own thread's letter, so a mixed or overwritten file
  // would show even if the paths differ.
  for (int i = 0; i < kSavers; ++i)
    EXPECT_EQ(read_file(paths[i]), std::string(1000, char('a' + i)));
}

}  // namespace
}  // namespace kestrune::platform
