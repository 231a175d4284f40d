/*
 * Runs the reveal command against small shell scripts that stand where the desktop tools would be,
 * and checks which of them was started and with which exact bytes. The fixture points PATH at a
 * folder inside a temporary directory. A test writes its scripts there, calls reveal_file or the
 * command through a test host, and then reads the records the scripts left. Those records are read
 * as soon as the call returns, so the tests rely on the started tools having finished by then.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "commands/reveal_file.hpp"
#include "json/write.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;

using kestrune::test::read_file;

// Fixed in advance, because the script text names this number before the test has opened any
// descriptor.
constexpr int kCanaryFd = 57;

// Recording stand-ins for gdbus and xdg-open, alone on PATH: each writes its
// arguments, each followed by a NUL byte, to <name>.args, and "leak" to
// <name>.fds when it holds the descriptor the test left open.
class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    // std::string cannot be built from the null that getenv gives for an unset variable, so an
    // unset PATH is put back as an empty one.
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    fs::create_directories(bin());
    setenv("PATH", bin().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The redirection creates the record even when the loop has no arguments to print, so the file's
  // existence alone proves a start.
  void stand_in(const std::string& name, int exit_code) {
    fs::path script = bin() / name;
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could not be executed (ETXTBSY).
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << record(name)
                          << "'\n"
                          << "if [ -e /proc/$$/fd/" << kCanaryFd << " ]; then echo leak; fi > '"
                          << record(name) << ".fds'\n"
                          << "exit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path files() const { return tmp_.path() / "files"; }
  // The descriptor record appends to this name, giving gdbus.args.fds beside gdbus.args.
  std::string record(const std::string& name) const {
    return (tmp_.path() / name).string() + ".args";
  }
  std::string args_of(const std::string& name) const { return read_file(record(name)); }
  bool started(const std::string& name) const { return fs::exists(record(name)); }

  // An empty argument still adds its NUL: {"a", ""} gives the three bytes a, NUL, NUL. A dropped
  // or added empty argument therefore shows up in the comparison.
  static std::string nul_joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += a + '\0';
    return out;
  }
  // ShowItems takes an array of URIs and a startup id, here empty. The array is GVariant text
  // quoted with apostrophes, so a raw apostrophe in the URI would end the string early.
  static std::vector<std::string> gdbus_args(const std::string& uri) {
    return {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + uri + "']",
            ""};
  }

  kestrune::test::TempDir tmp_;
  std::string saved_path_;
};

TEST_F(Reveal, TheFileManagerGetsOneEncodedUri) {
  stand_in("gdbus", 0);
  stand_in("xdg-open", 0);
  fs::create_directories(files());
  // Holds characters with a meaning in a URI, in GVariant text or in a shell, plus a newline and a
  // character of three UTF-8 bytes, which becomes %E4%B8%AD.
  std::string name = "a b,c'q\"$(x);\n中.md";
  std::string path = (files() / name).string();
  auto host = std::make_shared<test::TestHost>();
  json::Json args{{"path", path}};
  EXPECT_EQ(test::invoke(host, "reveal_in_finder", json::dump(args)), Answer("null"));
  std::string uri = "file://" + files().string() + "/a%20b%2Cc%27q%22%24%28x%29%3B%0A%E4%B8%AD.md";
  EXPECT_EQ(args_of("gdbus"), nul_joined(gdbus_args(uri)));
  EXPECT_FALSE(started("xdg-open"));
}

TEST_F(Reveal, ARelativePathIsMadeAbsolute) {
  fs::path cwd = fs::current_path();
  fs::create_directories(files());
  fs::current_path(files());
  EXPECT_EQ(file_uri("r-1.md"), "file://" + files().string() + "/r-1.md");
  // The working directory belongs to the whole process, and the current one is about to be deleted
  // with the temporary directory.
  fs::current_path(cwd);
  EXPECT_EQ(file_uri("/x/~y_z"), "file:///x/~y_z");
}

TEST_F(Reveal, WhenDBusFailsTheFolderIsOpened) {
  stand_in("gdbus", 1);
  stand_in("xdg-open", 0);
  fs::create_directories(files());
  // The file does not exist, but its folder does, and the folder's plain path rather than a URI is
  // what xdg-open receives.
  reveal_file((files() / "gone.md").string());
  EXPECT_EQ(args_of("xdg-open"), nul_joined({files().string()}));
}

TEST_F(Reveal, NothingElseIsOpened) {
  stand_in("gdbus", 1);
  stand_in("xdg-open", 0);
  fs::create_directories(files());
  std::ofstream(files() / "a-file") << "#!/bin/sh\n";
  // A missing folder, and a file where the folder should be: a file is never
  // handed to xdg-open, which would open or run it.
  reveal_file((files() / "missing" / "r.md").string());
  reveal_file((files() / "a-file" / "r.md").string());
  EXPECT_TRUE(started("gdbus"));
  EXPECT_FALSE(started("xdg-open"));

  // Clears the earlier start, so that a record found below can only come from the calls that
  // follow.
  fs::remove(record("gdbus"));
  reveal_file("");
  // The explicit length keeps the NUL and the b; without it the string would be just "a".
  reveal_file(std::string("a\0b", 3));
  EXPECT_FALSE(started("gdbus"));
  auto host = std::make_shared<test::TestHost>();
  EXPECT_EQ(test::invoke(host, "reveal_in_finder", R"({"path":""})"), Answer("null"));
  EXPECT_FALSE(started("gdbus"));
  EXPECT_EQ(test::invoke(host, "reveal_in_finder", "{}"),
            Answer(std::unexpected("invalid args `path` for command `reveal_in_finder`: command "
                                   "reveal_in_finder missing required key path")));
}

TEST_F(Reveal, NoToolAtAllStillAnswersNull) {
  // No script was written, so the PATH folder is empty and neither tool can be found.
  auto host = std::make_shared<test::TestHost>();
  EXPECT_EQ(test::invoke(host, "reveal_in_finder", R"({"path":"/tmp/r.md"})"), Answer("null"));
}

TEST_F(Reveal, TheChildHoldsTheStandardDescriptorsOnly) {
  stand_in("gdbus", 1);
  stand_in("xdg-open", 0);
  fs::create_directories(files());
  int fd = ::open((tmp_.path() / "canary").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec unset on the copy, so a child inherits it unless the launching code
  // closes it.
  ASSERT_EQ(::dup2(fd, kCanaryFd), kCanaryFd);
  reveal_file((files() / "r.md").string());
  ::close(kCanaryFd);
  ::close(fd);
  EXPECT_EQ(read_file(record("gdbus") + ".fds"), "");
  EXPECT_EQ(read_file(record("xdg-open") + ".fds"), "");
  // Shows that the second child did run, which gives its empty descriptor record a meaning.
  EXPECT_TRUE(started("xdg-open"));
}

}  // namespace
}  // namespace kestrune::commands
