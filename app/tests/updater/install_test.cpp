#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>

#include "model/hash.hpp"
#include "standins.hpp"
#include "test_server.hpp"
#include "updater/address.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Gate;
using testing::LocalServer;
using testing::RecordingHost;
using testing::StandIns;
using testing::TempDir;

TEST(DownloadAddress, OnlyHttpsOrThisMachinesPlainHttp) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://dl.example/Setup.exe", true},
      {"HTTPS://dl.example/Setup.exe", false},
      {"Https://dl.example/Setup.exe", false},
      {"http://localhost:8080/Setup.exe", true},
      {"http://localhost", true},
      {"http://localhost/Setup.exe", true},
      {"http://localhost?x=1", true},
      {"http://localhost#x", true},
      {"http://127.0.0.1/Setup.exe", true},
      {"http://127.0.0.1:9/a", true},
      {"http://localhost.example/Setup.exe", false},
      {"http://127.0.0.1.example/Setup.exe", false},
      {"http://localhost:@evil.example/s.exe", false},
      {"http://localhost:pw@evil.example/s.exe", false},
      {"http://127.0.0.1:80@evil.example/s.exe", false},
      {"http://localhost:x@localhost/s.exe", false},
      {"http://localhost@evil.example/s.exe", false},
      {"http://user@localhost/s.exe", false},
      {"http://dl.example/Setup.exe", false},
      {"http://[::1]/Setup.exe", false},
      {"ftp://localhost/Setup.exe", false},
      {"ftp://dl.example/Setup.exe", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_download_address(c.address), c.allowed) << c.address;
}

TEST(InstallerFileName, KeepsOnlyPlainCharactersOfTheLastSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://x/a/My%20Setup (1).exe?x=1", "My20Setup1.exe"},
      {"https://x/a/", "Kestrune-setup.exe"},
      {"https://x/a/\u5B89\u88C5\u7A0B\u5E8F.exe", ".exe"},
      {"https://x/a/b#x/setup.exe", "b"},
      {"https://x/a/Kestrune_0.2.0-x64.msi", "Kestrune_0.2.0-x64.msi"},
      {"https://x/a/..?y", ".."},
  };
  for (auto [address, name] : cases) EXPECT_EQ(installer_file_name(address), name) << address;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    config_ = testing::local_config("", nullptr);
    config_.folder_base = base_.path();
  }
  void TearDown() override {
    gate_.open();
    server_.reset();
  }

  // Serves `body` at /Setup.exe (and any other name), with a declared length.
  void serve(std::string body) {
    server_ = std::make_unique<LocalServer>();
    server_->http().Get(R"(/[^/]*)", [this, body](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(body, "application/octet-stream");
    });
    server_->start();
  }

  void start_server() { server_->start(); }
  void new_server() { server_ = std::make_unique<LocalServer>(); }

  std::string url(std::string_view name = "Setup.exe") const {
    return server_->base() + "/" + std::string(name);
  }
  fs::path folder() const { return *update_folder(config_); }

  std::vector<std::string> folder_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder()))
      out.push_back(e.path().filename().string());
    return out;
  }

  std::expected<void, std::string> install(std::string_view address,
                                           std::optional<std::string_view> sha256) {
    return run_install_update(host_, config_, address, sha256);
  }

  TempDir base_;
  UpdaterConfig config_;
  RecordingHost host_;
  std::unique_ptr<LocalServer> server_;
  std::atomic<int> requests_{0};
  Gate gate_;
};

std::string progress(const char* phase, uint64_t downloaded, const char* total,
                     const char* percent) {
  return std::string(R"({"phase":")") + phase + R"(","downloaded":)" + std::to_string(downloaded) +
         R"(,"total":)" + total + R"(,"percent":)" + percent + "}";
}

TEST_F(Install, DownloadsVerifiesAndStartsTheInstaller) {
  StandIns standins({"powershell", "msiexec"});
  // Small enough to arrive within 80 ms, even on a loaded machine.
  const std::string body(4'000, 'k');
  serve(body);
  std::string digest = model::sha256_full_hex(body);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = install(url("Setup.exe?channel=1"), " \u3000" + digest + "\n");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(host_.payloads(),
            (std::vector<std::string>{progress("downloading", 0, "null", "null"),
                                      progress("downloading", 4'000, "4000", "100"),
                                      progress("verifying", 4'000, "4000", "100"),
                                      progress("installing", 4'000, "4000", "100")}));
  for (const auto& e : host_.events()) EXPECT_EQ(e.name, "kestrune://update-progress");
  EXPECT_EQ(host_.exits(), std::vector<int>{0});
  auto run = standins.wait_for_run();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->program, "powershell");
  ASSERT_EQ(run->args.size(), 5u);
  EXPECT_NE(run->args[4].find("'" + (folder() / "Setup.exe").string() + "'"), std::string::npos);

  std::ifstream in(folder() / "Setup.exe", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
  struct stat st;
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Install, RefusesBeforeTouchingAnythingWithoutAnAddressOrADigest) {
  serve("x");
  struct Case {
    std::string address;
    std::optional<std::string_view> sha256;
    std::string error;
  };
  const std::string refused = "更新下载地址必须使用 https:// 协议";
  const std::string no_digest = "未提供安装包的 SHA-256 校验值，已取消安装";
  const Case cases[] = {
      {"HTTPS://dl.example/Setup.exe", "ab", refused},
      {"http://localhost:@127.0.0.1:" + std::to_string(server_->port()) + "/s.exe", "ab", refused},
      {"ftp://127.0.0.1/Setup.exe", "ab", refused},
      {url(), std::nullopt, no_digest},
      {url(), "", no_digest},
      {url(), " \t\u3000\u2028", no_digest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto done = install(c.address, c.sha256);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_TRUE(host_.events().empty());
  EXPECT_EQ(requests_, 0);
  EXPECT_FALSE(fs::exists(base_.path() / "com.vornidel.kestrune"));
}

TEST_F(Install, EventsWithoutADeclaredSize) {
  StandIns standins({"powershell"});
  new_server();
  server_->http().Get(R"(/(\w+)\.exe)", [](const httplib::Request& req, httplib::Response& res) {
    bool empty = req.matches[1] == "Empty";
    res.set_chunked_content_provider(
        "application/octet-stream", [empty, sent = false](size_t, httplib::DataSink& sink) mutable {
          if (!empty && !sent) sink.write("12345", 5);
          if (empty || sent) sink.done();
          sent = true;
          return true;
        });
  });
  start_server();
  ASSERT_TRUE(install(url("Chunked.exe"), model::sha256_full_hex("12345")));
  EXPECT_EQ(host_.payloads(),
            (std::vector<std::string>{
                progress("downloading", 0, "null", "null"), progress("downloading", 5, "5", "100"),
                progress("verifying", 5, "5", "100"), progress("installing", 5, "5", "100")}));
  // A started installer keeps its claim for the rest of the process: another base.
  TempDir other_base;
  config_.folder_base = other_base.path();
  RecordingHost empty_host;
  ASSERT_TRUE(
      run_install_update(empty_host, config_, url("Empty.exe"), model::sha256_full_hex("")));
  EXPECT_EQ(empty_host.payloads(),
            (std::vector<std::string>{
                progress("downloading", 0, "null", "null"), progress("downloading", 0, "0", "null"),
                progress("verifying", 0, "0", "null"), progress("installing", 0, "0", "null")}));
}

TEST_F(Install, ADeclaredSizeOfZeroHasNoPercent) {
  StandIns standins({"powershell"});
  serve("");
  ASSERT_TRUE(install(url(), model::sha256_full_hex("")));
  EXPECT_EQ(host_.payloads(),
            (std::vector<std::string>{
                progress("downloading", 0, "null", "null"), progress("downloading", 0, "0", "null"),
                progress("verifying", 0, "0", "null"), progress("installing", 0, "0", "null")}));
}

TEST_F(Install, ASlowBodySendsEventsAtLeast80MillisecondsApart) {
  StandIns standins({"powershell"});
  constexpr int kPieces = 25;
  new_server();
  server_->http().Get("/Setup.exe", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kPieces * 100, "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) gate_.wait_for(25ms);
                               sink.write(std::string(100, 's').data(), 100);
                               return true;
                             });
  });
  start_server();
  ASSERT_TRUE(install(url(), model::sha256_full_hex(std::string(kPieces * 100, 's'))));
  auto events = host_.events();
  ASSERT_GE(events.size(), 6u);
  // Between the first event and the last three (end, verifying, installing).
  std::vector<RecordingHost::Event> during(events.begin() + 1, events.end() - 3);
  ASSERT_GE(during.size(), 2u);
  auto previous = events.front().at;
  for (const auto& e : during) {
    EXPECT_TRUE(e.json.starts_with(R"({"phase":"downloading")")) << e.json;
    EXPECT_GE(e.at - previous, 78ms);
    previous = e.at;
  }
  EXPECT_EQ(events[events.size() - 3].json, progress("downloading", 2500, "2500", "100"));
}

TEST_F(Install, DigestFailuresLeaveNoInstaller) {
  // No installer program: a verified download stays, and the claim goes.
  StandIns nothing({});
  serve("payload");
  const std::string good = model::sha256_full_hex("payload");
  const std::string mismatch = "安装包校验失败（SHA-256 不匹配），请稍后重试";

  auto prefixed = install(url(), "sha256:" + good);
  ASSERT_FALSE(prefixed);
  EXPECT_EQ(prefixed.error(), mismatch);
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_TRUE(host_.exits().empty());

  EXPECT_TRUE(install(url(), good).error().starts_with("无法启动安装程序："));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"Setup.exe"});
  // The second run empties the folder first, then refuses its download.
  auto second = install(url(), std::string(64, 'a'));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), mismatch);
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(Install, AFailedStatusCreatesNoFile) {
  new_server();
  server_->http().Get("/Setup.exe", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  start_server();
  auto done = install(url(), std::string(64, 'a'));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "下载失败，服务器返回状态码 404");
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(host_.payloads(), std::vector<std::string>{progress("downloading", 0, "null", "null")});
}

TEST_F(Install, ABodyCutShortIsABodyFailureAndLeavesNoFile) {
  new_server();
  server_->http().Get("/Setup.exe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= 500) return false;
                               sink.write(std::string(500, 'c').data(), 500);
                               return true;
                             });
  });
  start_server();
  auto done = install(url(), std::string(64, 'a'));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "下载中断：request or response body error");
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(Install, ASendFailureNamesTheAddress) {
  std::string address = "http://127.0.0.1:1/Setup.exe";
  auto done = install(address, std::string(64, 'a'));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "下载安装包失败：error sending request for url (" + address + ")");
}

// Runs in a child process whose file size limit is 1,000 bytes; see
// AFullDiskIsAWriteFailure. Skipped when run on its own.
TEST_F(Install, FileSizeLimitedChild) {
  const char* port = getenv("KESTRUNE_FSIZE_PORT");
  const char* base = getenv("KESTRUNE_FSIZE_BASE");
  if (port == nullptr || base == nullptr) GTEST_SKIP() << "only as a child";
  config_.folder_base = base;
  auto done = install("http://127.0.0.1:" + std::string(port) + "/Setup.exe", std::string(64, 'a'));
  std::ofstream(fs::path(base) / "result") << (done ? std::string("success") : done.error());
}

TEST_F(Install, AFullDiskIsAWriteFailure) {
  serve(std::string(200'000, 'f'));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls before the exec.
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    std::string port = "KESTRUNE_FSIZE_PORT=" + std::to_string(server_->port());
    std::string base = "KESTRUNE_FSIZE_BASE=" + base_.path().string();
    const char* argv[] = {"kestrune_updater_tests", "--gtest_filter=Install.FileSizeLimitedChild",
                          nullptr};
    const char* envp[] = {port.c_str(), base.c_str(), "PATH=/usr/bin:/bin", nullptr};
    execve("/proc/self/exe", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  std::ifstream in(base_.path() / "result");
  std::string result(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(result, "写入磁盘失败：File too large (os error 27)");
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(Install, ASecondInstallIsRefusedAndLeavesTheFirstAlone) {
  StandIns standins({"powershell"});
  const std::string half(50'000, 'h');
  auto first_in_body = std::make_shared<std::atomic<bool>>(false);
  new_server();
  server_->http().Get("/Setup.exe", [=, this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(2 * half.size(), "application/octet-stream",
                             [=, this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 *first_in_body = true;
                                 gate_.wait_for(10s);
                               }
                               sink.write(half.data(), half.size());
                               return true;
                             });
  });
  start_server();
  // The first install waits on its body for longer than its wait limit allows
  // otherwise; give it room.
  config_.download_wait = 15s;
  auto first = std::async(std::launch::async,
                          [&] { return install(url(), model::sha256_full_hex(half + half)); });
  // The server can send the head and ask for the rest before the client has
  // read the head: only the installer's file shows the first install holds
  // its claim and is downloading.
  ASSERT_TRUE(testing::wait_until(
      [&] { return first_in_body->load() && fs::exists(folder() / "Setup.exe"); }));

  RecordingHost second_host;
  auto second = run_install_update(second_host, config_, url("Other.exe"), std::string(64, 'b'));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已经有一个更新在进行了");
  EXPECT_TRUE(second_host.events().empty());
  EXPECT_TRUE(fs::exists(folder() / "Setup.exe"));

  gate_.open();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"Setup.exe"});
  EXPECT_EQ(fs::file_size(folder() / "Setup.exe"), 2 * half.size());
}

TEST_F(Install, AFailedStartReleasesTheClaim) {
  StandIns nothing({});
  serve("p");
  auto done = install(url(), model::sha256_full_hex("p"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "无法启动安装程序：No such file or directory (os error 2)");
  EXPECT_TRUE(host_.exits().empty());
  // The installer stays; the next install may run.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"Setup.exe"});
  auto again = install(url(), model::sha256_full_hex("p"));
  EXPECT_EQ(again.error(), done.error());
}

TEST_F(Install, APlantedLinkIsRemovedAndItsTargetKept) {
  StandIns standins({"powershell"});
  serve("p");
  TempDir victim;
  std::ofstream(victim.path() / "keep.txt") << "mine";
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(victim.path(), folder());
  ASSERT_TRUE(install(url(), model::sha256_full_hex("p")));
  EXPECT_FALSE(fs::is_symlink(folder()));
  EXPECT_TRUE(fs::is_directory(folder()));
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(victim.path()))
    kept.push_back(e.path().filename().string());
  EXPECT_EQ(kept, std::vector<std::string>{"keep.txt"});
}

TEST_F(Install, AFolderThatCannotBeMadeIsReported) {
  serve("p");
  // Our folder is a file: nothing can be made in it.
  std::ofstream(base_.path() / "com.vornidel.kestrune") << "in the way";
  auto done = install(url(), model::sha256_full_hex("p"));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("无法创建临时更新目录：")) << done.error();
  EXPECT_TRUE(done.error().ends_with(" (os error 17)") || done.error().ends_with(" (os error 20)"))
      << done.error();
  EXPECT_TRUE(host_.events().empty());
  EXPECT_EQ(requests_, 0);
}

}  // namespace
}  // namespace kestrune::updater
