/*
 * Runs real child processes through run_process and start_process and checks what reached them.
 * Each test puts a small shell script into a temporary folder that leads PATH, launches it by its
 * bare name, and then reads the record files the script wrote beside itself. run_process hands
 * back the exit code, while start_process returns without one, so its test has to wait for a
 * record to appear.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

using kestrune::test::read_file;

// A folder at the front of PATH holding recording stand-ins.
class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The old PATH stays behind the new folder because the scripts themselves call ls, grep and
    // readlink.
    setenv("PATH", (tmp_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // A program that writes each argument followed by a NUL byte to `name`.args,
  // and the descriptors it holds beyond the standard three to `name`.fds.
  void stand_in(const std::string& name, int exit_code = 0) {
    fs::path script = tmp_.path() / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                          << record(name, "args") << "'\n"
                          << "ls -l /proc/$$/fd/ 2>/dev/null | grep -c -- '-> "
                          << tmp_.path().string() << "/canary' > '" << record(name, "fds") << "'\n"
                          << "readlink /proc/$$/fd/0 > '" << record(name, "stdin") << "'\n"
                          << "exit " << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string record(const std::string& name, const std::string& what) const {
    return (tmp_.path() / (name + "." + what)).string();
  }
  fs::path dir() const { return tmp_.path(); }

 private:
  kestrune::test::TempDir tmp_;
  std::string saved_path_;
};

TEST_F(StandIns, ArgumentsArriveExactlyAndTheExitCodeComesBack) {
  stand_in("recorder", 3);
  std::vector<std::string> argv{"recorder",   "a b",        "c,d",  "'q' \"q\"", "$(x)",
                                "; rm -rf /", "line\nfeed", "中文", ""};
  auto code = run_process(argv);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 3);
  std::string expected;
  // Starts at 1 because "$@" leaves out the program name. The empty last argument still adds its
  // own NUL, so losing it would show.
  for (size_t i = 1; i < argv.size(); ++i) expected += argv[i] + '\0';
  EXPECT_EQ(read_file(record("recorder", "args")), expected);
}

TEST_F(StandIns, TheChildHoldsTheStandardDescriptorsOnly) {
  stand_in("recorder");
  // Opened without close-on-exec, as a library might.
  int fd = ::open((dir() / "canary").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  auto code = run_process({"recorder"});
  ::close(fd);
  ASSERT_TRUE(code) << code.error().message();
  // grep -c prints 0 when nothing matches, so this text also shows that the script ran; an empty
  // record would fail.
  EXPECT_EQ(read_file(record("recorder", "fds")), "0\n");
}

TEST_F(StandIns, AMissingProgramIsAnError) {
  auto code = run_process({"kestrune-no-such-program"});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().value(), ENOENT);
  EXPECT_FALSE(run_process({}));
  // The explicit length keeps the NUL inside the argument. A C string would end there, so the call
  // must refuse it rather than pass on "a".
  auto nul = run_process({"recorder", std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().value(), EINVAL);
}

TEST_F(StandIns, AStartedProcessRunsOnWithNullStdio) {
  stand_in("detached");
  ASSERT_TRUE(start_process({"detached", "x"}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The script writes the stdin record last, so once it has content the args record is complete
  // too. The deadline keeps a child that never runs from hanging the test.
  while (read_file(record("detached", "stdin")).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(read_file(record("detached", "stdin")), "/dev/null\n");
  EXPECT_EQ(read_file(record("detached", "args")), std::string("x\0", 2));
  EXPECT_EQ(start_process({"kestrune-no-such-program"}).error().value(), ENOENT);
}

}  // namespace
}  // namespace kestrune::platform
