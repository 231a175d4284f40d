#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "test_server.hpp"
#include "updater/http_client.hpp"

namespace kestrune::updater {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LocalServer;
using testing::TestCertificates;

class Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates(testing::make_certificates({"localhost"}, {"127.0.0.1"}));
  }
  static void TearDownTestSuite() { delete certificates_; }
  void SetUp() override { testing::clear_proxy_environment(); }
  void TearDown() override { gate_.open(); }

  UpdateClient trusting_client(std::chrono::seconds wait = 1s) const {
    return *build_update_client(wait, Trust{certificates_->ca_pem});
  }

  static TestCertificates* certificates_;
  Gate gate_;
};

TestCertificates* Client::certificates_ = nullptr;

std::string read_body(Response& response) {
  std::string body;
  char buffer[7];
  for (;;) {
    auto n = response.read(buffer);
    EXPECT_TRUE(n) << n.error().description();
    if (!n || *n == 0) return body;
    body.append(buffer, *n);
  }
}

TEST_F(Client, SendsItsFixedHeadersOverHttp11) {
  LocalServer server(*certificates_);
  httplib::Request seen;
  std::mutex mutex;
  server.http().Get("/m", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req;
    res.set_content("manifest body", "application/json");
  });
  server.start();
  auto response = trusting_client().get(server.base() + "/m", {"Cache-Control: no-cache"});
  ASSERT_TRUE(response) << response.error().description();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->declared_length(), 13u);
  EXPECT_EQ(read_body(*response), "manifest body");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.get_header_value("Accept"), "*/*");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Kestrune/0.1.0");
  EXPECT_EQ(seen.get_header_value("Cache-Control"), "no-cache");
  EXPECT_FALSE(seen.has_header("Accept-Encoding"));
  EXPECT_EQ(seen.get_header_value_count("Accept"), 1u);
}

TEST_F(Client, TrustsOnlyItsRootsAndTheRightName) {
  TestCertificates other_name = testing::make_certificates({"other.example"}, {});
  for (bool system_roots : {true, false}) {
    SCOPED_TRACE(system_roots);
    LocalServer server(system_roots ? *certificates_ : other_name);
    server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("x", "text/plain");
    });
    server.start();
    auto client = system_roots ? *build_update_client(1s, Trust{})
                               : *build_update_client(1s, Trust{other_name.ca_pem});
    std::string url = server.base() + "/";
    auto response = client.get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().description(), "error sending request for url (" + url + ")");
  }
}

TEST_F(Client, FollowsTenRedirectsAndFailsOnTheEleventh) {
  LocalServer server(*certificates_);
  server.http().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      // Relative and absolute targets, and each of the statuses that redirect.
      const int statuses[] = {301, 302, 303, 307, 308};
      res.set_redirect("/r/" + std::to_string(n - 1), statuses[n % 5]);
    }
  });
  server.start();
  auto ten = trusting_client().get(server.base() + "/r/10");
  ASSERT_TRUE(ten) << ten.error().description();
  EXPECT_EQ(read_body(*ten), "arrived");
  std::string eleven = server.base() + "/r/11";
  auto failed = trusting_client().get(eleven);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "error following redirect for url (" + eleven + ")");
}

TEST_F(Client, RedirectsNeverDropToPlainHttp) {
  LocalServer plain;
  plain.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  plain.http().Get("/hop", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(plain.port()) + "/");
  });
  plain.start();
  LocalServer tls(*certificates_);
  tls.http().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.base() + "/");
  });
  tls.http().Get("/other-host", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://localhost:" + std::to_string(tls.port()) + "/here");
  });
  tls.http().Get("/here", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  tls.start();

  std::string down = tls.base() + "/down";
  auto refused = trusting_client().get(down);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), "error following redirect for url (" + down + ")");

  auto followed = trusting_client().get(tls.base() + "/other-host");
  ASSERT_TRUE(followed) << followed.error().description();
  EXPECT_EQ(read_body(*followed), "localhost:" + std::to_string(tls.port()));

  // From this machine's plain HTTP to this machine's plain HTTP is fine.
  auto local = trusting_client().get(plain.base() + "/hop");
  ASSERT_TRUE(local) << local.error().description();
  EXPECT_EQ(read_body(*local), "plain");
}

TEST_F(Client, EachReadWaitsAfreshSoATrickleCompletes) {
  LocalServer server(*certificates_);
  server.http().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent](size_t, httplib::DataSink& sink) {
                                       if (*sent == 8) {
                                         sink.done();
                                         return true;
                                       }
                                       if (*sent > 0) gate_.wait_for(500ms);
                                       sink.write("abcdefgh" + *sent, 1);
                                       ++*sent;
                                       return true;
                                     });
  });
  server.start();
  auto started = std::chrono::steady_clock::now();
  auto response = trusting_client(1s).get(server.base() + "/trickle");
  ASSERT_TRUE(response) << response.error().description();
  EXPECT_EQ(response->declared_length(), std::nullopt);
  EXPECT_EQ(read_body(*response), "abcdefgh");
  EXPECT_GT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(Client, ASilenceLongerThanTheLimitFailsTheRead) {
  LocalServer server(*certificates_);
  server.http().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(2, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) gate_.wait_for(1500ms);
                               sink.write("ab" + offset, 1);
                               return true;
                             });
  });
  server.start();
  auto response = trusting_client(1s).get(server.base() + "/silent");
  ASSERT_TRUE(response) << response.error().description();
  char buffer[16];
  auto first = response->read(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  auto second = response->read(buffer);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().description(), "error decoding response body");
  gate_.open();
}

TEST_F(Client, AStatusIsAResponseAndACutBodyABodyFailure) {
  LocalServer server(*certificates_);
  server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no", "text/plain");
  });
  server.http().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= 500) return false;  // drops the connection
                               std::string half(500, 'x');
                               sink.write(half.data(), half.size());
                               return true;
                             });
  });
  server.start();
  auto missing = trusting_client().get(server.base() + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status(), 404);

  auto cut = trusting_client().get(server.base() + "/cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->declared_length(), 1000u);
  auto body = cut->read_all();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().description(), "request or response body error");
}

TEST_F(Client, AHeadLaterThanTheLimitFailsTheSend) {
  LocalServer server(*certificates_);
  server.http().Get("/late", [&](const httplib::Request&, httplib::Response& res) {
    gate_.wait_for(2500ms);
    res.set_content("late", "text/plain");
  });
  server.start();
  std::string url = server.base() + "/late";
  auto started = std::chrono::steady_clock::now();
  auto response = trusting_client(1s).get(url);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().description(), "error sending request for url (" + url + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
  gate_.open();
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(Client, TakesTheProxyFromTheEnvironment) {
  LocalServer server(*certificates_);
  server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  server.start();
  std::string url = server.base() + "/";
  setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  auto proxied = trusting_client().get(url);
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error().description(), "error sending request for url (" + url + ")");
  testing::clear_proxy_environment();
  EXPECT_TRUE(trusting_client().get(url));
}

TEST_F(Client, AnAddressThatDoesNotParseIsABuilderError) {
  using std::string_view_literals::operator""sv;
  for (std::string_view url : {""sv, "not a url"sv, "https://exa mple/"sv, "https://x/\0y"sv}) {
    auto response = trusting_client().get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().description(), "builder error");
  }
}

}  // namespace
}  // namespace kestrune::updater
