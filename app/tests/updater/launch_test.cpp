#include "updater/launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "standins.hpp"

namespace kestrune::updater {
namespace {

using testing::RecordingHost;
using testing::StandIns;

TEST(EscapeSingleQuotes, DoublesEveryQuoteThatPowerShellEndsAStringWith) {
  EXPECT_EQ(escape_single_quotes("C:\\Users\\O'Brien\\a.exe"), "C:\\Users\\O''Brien\\a.exe");
  EXPECT_EQ(escape_single_quotes("\u2018a\u2019b\u201Ac\u201Bd'"),
            "\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201Bd''");
  EXPECT_EQ(escape_single_quotes("$env:x \"q\" \u201C\u201D `"), "$env:x \"q\" \u201C\u201D `");
  EXPECT_EQ(escape_single_quotes(""), "");
}

TEST(SetupScript, IsOneLineWithBothPathsQuoted) {
  EXPECT_EQ(setup_script("/tmp/O'Brien/Setup.EXE", "/opt/k\u2019s $HOME/kestrune"),
            "Start-Sleep -Milliseconds 600; Start-Process -FilePath '/tmp/O''Brien/Setup.EXE' "
            "-ArgumentList '/S' -Wait; if (Test-Path '/opt/k\u2019\u2019s $HOME/kestrune') "
            "{ Start-Process -FilePath '/opt/k\u2019\u2019s $HOME/kestrune' }");
  EXPECT_EQ(setup_script("/u/Setup.exe", ""),
            "Start-Sleep -Milliseconds 600; Start-Process -FilePath '/u/Setup.exe' "
            "-ArgumentList '/S' -Wait; if (Test-Path '') { Start-Process -FilePath '' }");
}

TEST(LaunchInstaller, ASetupExecutableRunsThroughAHiddenPowerShell) {
  StandIns standins({"powershell", "msiexec"});
  // A descriptor of ours without close-on-exec must not reach the installer.
  testing::TempDir temp;
  std::string marker = (temp.path() / "leak-marker").string();
  int leaked = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 3);
  RecordingHost host;
  std::filesystem::path installer = "/tmp/kestrune \u2019q'/$x/Setup.EXE";
  auto launched = launch_installer(host, installer);
  ::close(leaked);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(host.exits(), std::vector<int>{0});
  auto run = standins.wait_for_run();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->program, "powershell");
  EXPECT_EQ(run->args, (std::vector<std::string>{
                           "-NoProfile", "-WindowStyle", "Hidden", "-Command",
                           setup_script(installer.string(), running_program_path().string())}));
  EXPECT_FALSE(running_program_path().empty());
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(run->stdio[fd], "/dev/null") << fd;
  for (const std::string& target : run->descriptors) EXPECT_NE(target, marker);
}

TEST(LaunchInstaller, AnInstallerPackageGoesToMsiexec) {
  StandIns standins({"powershell", "msiexec"});
  RecordingHost host;
  ASSERT_TRUE(launch_installer(host, "/tmp/a b/Update.MSI"));
  auto run = standins.wait_for_run();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->program, "msiexec");
  EXPECT_EQ(run->args, (std::vector<std::string>{"/i", "/tmp/a b/Update.MSI", "/passive"}));
  EXPECT_EQ(host.exits(), std::vector<int>{0});
}

TEST(LaunchInstaller, RefusesOtherKindsAndKeepsRunningWhenTheProgramIsMissing) {
  struct Case {
    const char* file;
    const char* error;
  };
  StandIns nothing({});
  const Case cases[] = {
      {"/tmp/setup.zip", "不支持的 Windows 安装包格式：.zip"},
      {"/tmp/setup", "不支持的 Windows 安装包格式：."},
      {"/tmp/.exe", "不支持的 Windows 安装包格式：."},
      {"/tmp/Setup.tar.GZ", "不支持的 Windows 安装包格式：.gz"},
      {"/tmp/Setup.exe", "无法启动安装程序：No such file or directory (os error 2)"},
      {"/tmp/Setup.msi", "无法启动 MSI 安装程序：No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RecordingHost host;
    auto launched = launch_installer(host, c.file);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), c.error);
    EXPECT_TRUE(host.exits().empty());
  }
}

}  // namespace
}  // namespace kestrune::updater
