#include "updater/check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "test_server.hpp"

namespace kestrune::updater {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LocalServer;
using testing::TestCertificates;

class Check : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates(testing::make_certificates({}, {"127.0.0.1"}));
  }
  static void TearDownTestSuite() { delete certificates_; }

  void SetUp() override {
    testing::clear_proxy_environment();
    server_ = std::make_unique<LocalServer>(*certificates_);
  }
  void TearDown() override {
    gate_.open();
    server_.reset();
  }

  // Serves `body` with `status` and `type` at /latest.json.
  void serve(int status, std::string body, std::string type = "application/json") {
    server_->http().Get("/latest.json",
                        [=, this](const httplib::Request& req, httplib::Response& res) {
                          {
                            std::lock_guard lock(mutex_);
                            seen_.push_back(req);
                          }
                          res.status = status;
                          if (!body.empty()) res.set_content(body, type);
                        });
    server_->start();
  }

  UpdaterConfig config() const {
    return testing::local_config(server_->base() + "/latest.json", certificates_);
  }

  static TestCertificates* certificates_;
  std::unique_ptr<LocalServer> server_;
  Gate gate_;
  std::mutex mutex_;
  std::vector<httplib::Request> seen_;
};

TestCertificates* Check::certificates_ = nullptr;

TEST_F(Check, ANewerReleaseForThisPlatform) {
  serve(200,
        R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x.example/K.exe"}}})");
  auto check = check_update(config());
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(update_check_json(*check),
            R"({"current_version":"0.1.0","latest_version":"0.2.0","has_update":true,)"
            R"("pub_date":null,"notes":"","download_url":"https://x.example/K.exe","sha256":null,)"
            R"("force":false,"platform":"windows-x86_64"})");
}

TEST_F(Check, TheSameVersionIsNoUpdateButKeepsItsAddress) {
  serve(200,
        R"({"version":" V0.1.0 ","url":"https://x.example/a.exe","sha256":"ab","notes":"n\"q"})",
        "text/plain");
  auto check = check_update(config());
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(
      update_check_json(*check),
      R"({"current_version":"0.1.0","latest_version":"0.1.0","has_update":false,)"
      R"("pub_date":null,"notes":"n\"q","download_url":"https://x.example/a.exe","sha256":"ab",)"
      R"("force":false,"platform":"windows-x86_64"})");
}

TEST_F(Check, SendsNoCacheAndTheTimeInSeconds) {
  serve(200, R"({"version":"0.1.0"})");
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(check_update(config()));
  ASSERT_TRUE(check_update(config(), std::chrono::system_clock::time_point(-90s)));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].get_header_value("Cache-Control"), "no-cache");
  ASSERT_TRUE(std::regex_match(seen_[0].target, std::regex(R"(/latest\.json\?t=[1-9][0-9]*)")))
      << seen_[0].target;
  auto sent = std::stoll(seen_[0].get_param_value("t"));
  EXPECT_NEAR(sent, std::chrono::floor<std::chrono::seconds>(before.time_since_epoch()).count(), 5);
  // A clock before 1970.
  EXPECT_EQ(seen_[1].target, "/latest.json?t=0");
}

TEST_F(Check, EachFailureHasItsText) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string error;
  };
  const std::string decode = "更新清单 JSON 格式解析失败：error decoding response body";
  const Case cases[] = {
      {404, "missing", "text/plain", "更新服务器返回状态码 404"},
      {500, "", "", "更新服务器返回状态码 500"},
      {204, "", "", decode},
      {200, "<html><body>Maintenance</body></html>", "text/html", decode},
      {200, R"({"version":"0.2.0"}})", "application/json", decode},
      {200, R"({"Version":"0.2.0"})", "application/json", decode},
  };
  int index = 0;
  server_->http().Get(R"(/case/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const Case& c = cases[std::stoi(req.matches[1])];
    res.status = c.status;
    if (!c.body.empty()) res.set_content(c.body, c.type);
  });
  server_->start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto check = check_update(
        testing::local_config(server_->base() + "/case/" + std::to_string(index++), certificates_));
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), c.error);
  }
}

TEST_F(Check, AHeadLaterThanTheLimitCannotConnect) {
  server_->http().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    gate_.wait_for(1500ms);
    res.set_content(R"({"version":"0.2.0"})", "application/json");
  });
  server_->start();
  auto now = std::chrono::system_clock::now();
  auto check = check_update(config(), now);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "无法连接更新服务器：error sending request for url (" +
                               manifest_request_address(config().endpoint, now) + ")");
}

TEST_F(Check, ABodyLaterThanTheLimitIsNoManifest) {
  const std::string body = R"({"version":"0.2.0"})";
  // The handler may still run after the test body: it owns its copies.
  server_->http().Get(
      "/latest.json", [this, body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/json",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // Every piece within the limit, the whole beyond it.
                                   if (offset > 0) gate_.wait_for(600ms);
                                   sink.write(body.data() + offset, 1);
                                   return true;
                                 });
      });
  server_->start();
  auto check = check_update(config());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "更新清单 JSON 格式解析失败：error decoding response body");
}

TEST_F(Check, NoServerCannotConnect) {
  serve(200, "{}");
  UpdaterConfig c = testing::local_config("https://127.0.0.1:1/latest.json", certificates_);
  auto check = check_update(c);
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().starts_with(
      "无法连接更新服务器：error sending request for url (https://127.0.0.1:1/latest.json?t="))
      << check.error();
}

TEST(BuiltInConfig, IsTheBuildsEndpointKeptOutOfTheLibraryInClear) {
  UpdaterConfig config = UpdaterConfig::built_in();
  EXPECT_EQ(config.endpoint, KESTRUNE_TEST_ENDPOINT);
  EXPECT_TRUE(config.endpoint.starts_with("https://"));
  EXPECT_FALSE(config.trust.ca_pem);
  EXPECT_EQ(config.manifest_wait, 10s);
  EXPECT_EQ(config.download_wait, 600s);
  EXPECT_EQ(user_agent(), "Kestrune/0.1.0");

  std::ifstream in(KESTRUNE_UPDATER_LIBRARY, std::ios::binary);
  std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(library.size(), 1000u);
  std::string host = config.endpoint.substr(8, config.endpoint.find('/', 8) - 8);
  EXPECT_EQ(library.find(host), std::string::npos) << host;
  EXPECT_EQ(library.find("Kestrune/"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::updater
