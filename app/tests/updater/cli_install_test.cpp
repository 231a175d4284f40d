#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "model/hash.hpp"
#include "standins.hpp"
#include "test_server.hpp"

extern char** environ;

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// kestrune-cli invoke NAME ARGS, with the environment given and its output in files.
CliRun invoke(const fs::path& dir, const std::string& name, const std::string& args,
              const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string cache = (dir / "kestrune.db").string();
  std::vector<std::string> argv = {KESTRUNE_CLI, "invoke", "--cache", cache, name, args};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envs = env;
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = 0;
  CliRun run;
  int e = posix_spawn(&pid, KESTRUNE_CLI, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  return run;
}

TEST(CliInstallUpdate, PrintsItsEventsAndNullThenEndsWithZero) {
  testing::clear_proxy_environment();
  const std::string body(3000, 'i');
  testing::LocalServer server;
  server.http().Get("/Kestrune-0.2.0.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.start();
  testing::TempDir temp;
  testing::StandIns standins({"powershell"});
  std::string args = R"({"downloadUrl":")" + server.base() + R"(/Kestrune-0.2.0.exe","sha256":")" +
                     model::sha256_full_hex(body) + R"("})";
  CliRun run = invoke(temp.path(), "install_update", args,
                      {"PATH=" + std::string(getenv("PATH")), "HOME=" + temp.path().string(),
                       "LOCALAPPDATA=" + temp.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "null\n");
  const std::string event = "event kestrune://update-progress ";
  EXPECT_EQ(
      run.err,
      event + R"({"phase":"downloading","downloaded":0,"total":null,"percent":null})" + "\n" +
          event + R"({"phase":"downloading","downloaded":3000,"total":3000,"percent":100})" + "\n" +
          event + R"({"phase":"verifying","downloaded":3000,"total":3000,"percent":100})" + "\n" +
          event + R"({"phase":"installing","downloaded":3000,"total":3000,"percent":100})" + "\n");
  auto started = standins.wait_for_run();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->program, "powershell");
  EXPECT_TRUE(
      fs::exists(temp.path() / "com.vornidel.kestrune" / "kestrune-update" / "Kestrune-0.2.0.exe"));
}

TEST(CliInstallUpdate, RefusesAnInstallerWithoutADigest) {
  testing::TempDir temp;
  CliRun run = invoke(temp.path(), "install_update",
                      R"({"downloadUrl":"https://dl.example/K.exe","sha256":null})",
                      {"HOME=" + temp.path().string(), "LOCALAPPDATA=" + temp.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "未提供安装包的 SHA-256 校验值，已取消安装\n");
}

TEST(CliInstallUpdate, DecodesItsArgumentsFirst) {
  testing::TempDir temp;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"sha256":"ab"})",
       "invalid args `downloadUrl` for command `install_update`: command install_update missing "
       "required key downloadUrl\n"},
      {R"({"downloadUrl":"https://dl.example/K.exe","sha256":5})",
       "invalid args `sha256` for command `install_update`: invalid type: integer `5`, expected a "
       "string\n"},
  };
  for (const auto& [args, error] : cases) {
    CliRun run = invoke(temp.path(), "install_update", args, {"HOME=" + temp.path().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, error);
  }
}

}  // namespace
}  // namespace kestrune::updater
