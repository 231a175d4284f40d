#include "shell/http/loopback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "fixture_assets.hpp"
#include "shell/http/access.hpp"
#include "shell/http/security_headers.hpp"

namespace kestrune::shell::http {
namespace {

using namespace std::chrono_literals;

const std::string kToken(64, 'a');
const std::string kWrongToken = std::string(63, 'a') + "b";

// Waits, up to a deadline, for `done` under the lock of `m`.
template <typename Pred>
bool wait_for(std::mutex& m, std::condition_variable& cv, Pred done) {
  std::unique_lock lock(m);
  return cv.wait_for(lock, 10s, done);
}

// An /events stream read on a thread of its own.
class EventStream {
 public:
  EventStream(uint16_t port, const std::string& cookie) : client_("127.0.0.1", port) {
    thread_ = std::thread([this, cookie] {
      client_.Get("/events", {{"Cookie", cookie}}, [this](const char* data, size_t n) {
        {
          std::lock_guard lock(mutex_);
          text_.append(data, n);
        }
        cv_.notify_all();
        return !closing_.load();
      });
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      cv_.notify_all();
    });
  }
  ~EventStream() { close(); }

  // The page id of the `ready` frame.
  PageId page() {
    const std::string head = "event: ready\ndata: {\"page\":";
    EXPECT_TRUE(wait_for(mutex_, cv_, [&] { return text_.find("}\n\n") != std::string::npos; }));
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(text_.starts_with(head)) << text_;
    return std::stoull(text_.substr(head.size()));
  }

  bool wait_until_contains(const std::string& needle) {
    return wait_for(mutex_, cv_, [&] { return text_.find(needle) != std::string::npos; });
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

  void close() {
    closing_ = true;
    if (thread_.joinable()) {
      client_.stop();
      thread_.join();
    }
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  std::atomic<bool> closing_{false};
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  LoopbackServerTest()
      : context_(build_app_context(fixture_assets())),
        router_(context_, hub_, [this](commands::Call&& call) { return invoke(call); }),
        server_(context_, hub_, router_, kToken) {
    auto bound = server_.bind(0);
    EXPECT_TRUE(bound.has_value());
    port_ = *bound;
    thread_ = std::thread([this] { server_.serve(); });
    cookie_ = "kestrune-" + std::to_string(port_) + "=" + kToken;
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  ~LoopbackServerTest() override {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  // The stand-in command layer: "scan" answers its argument text, "hold"
  // waits until the test ends.
  bool invoke(commands::Call& call) {
    {
      std::lock_guard lock(mutex_);
      invoked_.push_back(call.name);
    }
    if (call.name == "scan") {
      if (call.arguments.kind == commands::Arguments::Kind::Bytes) {
        call.reply.fail("bytes " + std::to_string(call.arguments.data.size()));
      } else {
        call.reply.ok(call.arguments.data);
      }
      return true;
    }
    if (call.name == "hold") {
      std::thread([this, reply = std::move(call.reply)]() mutable {
        {
          std::unique_lock lock(mutex_);
          ++holding_;
          cv_.notify_all();
          cv_.wait(lock, [this] { return release_; });
        }
        reply.ok("\"released\"");
      }).detach();
      return true;
    }
    return false;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10s);
    return c;
  }

  httplib::Result post(const std::string& name, const std::string& body,
                       httplib::Headers headers = {}, const char* type = "application/json") {
    headers.emplace("Cookie", cookie_);
    if (!headers.contains("Origin")) headers.emplace("Origin", origin_);
    return client().Post("/ipc/" + name, headers, body, type);
  }

  // A real client's page and call, each on a fresh connection, with a
  // generous wait.
  void expect_page_and_call_answered() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(30s);
    c.set_read_timeout(30s);
    auto page = c.Get("/", {{"Cookie", cookie_}});
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    auto call = post("scan", R"({"force":false})");
    ASSERT_TRUE(call) << httplib::to_string(call.error());
    EXPECT_EQ(call->body, R"({"force":false})");
  }

  std::vector<std::string> invoked() {
    std::lock_guard lock(mutex_);
    return invoked_;
  }

  AppContext context_;
  EventHub hub_;
  CallRouter router_;
  LoopbackServer server_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::string cookie_;
  std::string origin_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> invoked_;
  int holding_ = 0;
  bool release_ = false;
};

TEST(Access, TokensCookiesAndHosts) {
  const std::string a = generate_token();
  const std::string b = generate_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constant_time_equal(a, a));
  EXPECT_FALSE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, a.substr(1)));
  EXPECT_TRUE(host_allowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(host_allowed("localhost:8080", 8080));
  for (const char* host : {"127.0.0.1", "127.0.0.1:8081", "evil.example:8080", "LOCALHOST:8080",
                           "localhost.evil:8080", "[::1]:8080", ""}) {
    EXPECT_FALSE(host_allowed(host, 8080)) << host;
  }
  EXPECT_EQ(find_cookie({"a=1; kestrune-80=tok ; b=2"}, "kestrune-80"), "tok");
  EXPECT_EQ(find_cookie({"a=1", "kestrune-80=x"}, "kestrune-80"), "x");
  EXPECT_EQ(find_cookie({"kestrune-8080=x"}, "kestrune-80"), std::nullopt);
  EXPECT_EQ(token_cookie(80, "t"), "kestrune-80=t; HttpOnly; SameSite=Strict; Path=/");
}

TEST_F(LoopbackServerTest, RefusesRequestsWithoutOurHostOrTheToken) {
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string target;
  };
  const std::string port = std::to_string(port_);
  const Case cases[] = {
      {"wrong host", {{"Host", "evil.example:" + port}, {"Cookie", cookie_}}, "/ipc/scan"},
      {"rebinding name", {{"Host", "localhost.evil:" + port}, {"Cookie", cookie_}}, "/ipc/scan"},
      {"other port", {{"Host", "127.0.0.1:1"}, {"Cookie", cookie_}}, "/ipc/scan"},
      {"no cookie", {}, "/ipc/scan"},
      {"wrong cookie", {{"Cookie", "kestrune-" + port + "=" + kWrongToken}}, "/ipc/scan"},
      {"cookie of another port", {{"Cookie", "kestrune-1=" + kToken}}, "/ipc/scan"},
      {"wrong token", {}, "/ipc/scan?token=" + kWrongToken},
      {"short token", {}, "/ipc/scan?token=" + kToken.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers headers = c.headers;
    headers.emplace("Origin", origin_);
    auto res = client().Post(c.target, headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, kRefusedText);
    EXPECT_EQ(res->body.find(kToken), std::string::npos);
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    if (c.target.find("token") == std::string::npos) {
      auto page = client().Get("/", c.headers);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->status, 403);
    }
  }
  EXPECT_TRUE(invoked().empty());
}

TEST_F(LoopbackServerTest, TheTokenBuysACookieAndLeavesTheAddress) {
  auto res = client().Get("/settings?token=" + kToken);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/settings");
  EXPECT_EQ(
      res->get_header_value("Set-Cookie"),
      "kestrune-" + std::to_string(port_) + "=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(res->body.find(kToken), std::string::npos);

  auto root = client().Get("/?token=" + kToken, {{"Host", "localhost:" + std::to_string(port_)}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 303);
  EXPECT_EQ(root->get_header_value("Location"), "/");
}

TEST_F(LoopbackServerTest, ServesThePageFromTheTable) {
  struct Case {
    std::string path;
    std::string key;
    std::string mime;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/assets/x.css", "/assets/x.css", "text/css"},
      {"/assets%2Fx.css", "/assets/x.css", "text/css"},
      {"/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/index.html", "text/html"},
      {"/app-icon.png", "/app-icon.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client().Get(c.path, {{"Cookie", cookie_}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.mime);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->body, context_.assets.get(c.key));
  }
}

// The launch address stays good for the server's whole run: a second browser,
// or the same one after its cookie went, trades it again.
TEST_F(LoopbackServerTest, TheTokenIsGoodForTheWholeRun) {
  for (int i = 0; i < 2; ++i) {
    auto res = client().Get("/?token=" + kToken);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_NE(res->get_header_value("Set-Cookie"), "");
  }
}

// A connection to the server, or -1; reads on it give up after `wait`. A
// receive buffer above 0 is asked for before connecting, when it counts.
int connect_to(uint16_t port, std::chrono::seconds wait = 10s, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval limit{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes, or until a read waits too long.
std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// One request as written, on a connection of its own; all that came back.
std::string raw_exchange(uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "no connection";
  (void)!::write(fd, request.data(), request.size());
  std::string got = read_all(fd);
  ::close(fd);
  return got;
}

std::string status_line(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(LoopbackServerTest, RequestFormsThatCouldMeanAnotherServerGet400AndRunNothing) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string cookie = "Cookie: " + cookie_ + "\r\n";
  const std::string call_head = "Origin: " + origin_ + "\r\nContent-Length: 2\r\n";
  const std::string call = "POST /ipc/scan HTTP/1.1\r\n" + host + cookie + "Origin: " + origin_ +
                           "\r\nContent-Type: application/json\r\n";
  // A body whose end is read one way by us and another by a proxy in front
  // would hide a second request in the first: the chunks below run as one if
  // the coding is misread.
  const std::string chunks = "\r\n2\r\n{}\r\n0\r\n\r\n";
  const std::string hidden = "POST /ipc/scan HTTP/1.1\r\n" + host + cookie + call_head + "\r\n{}";
  struct Case {
    std::string name;
    std::string request;
    std::string status = "HTTP/1.1 400 Bad Request";
  };
  const Case cases[] = {
      {"two Host headers", "POST /ipc/scan HTTP/1.1\r\n" + host + "Host: evil.example\r\n" +
                               cookie + call_head +
                               "Content-Type: application/json\r\nConnection: close\r\n\r\n{}"},
      {"an absolute-form target", "GET http://evil.example:" + std::to_string(port_) +
                                      "/ HTTP/1.1\r\n" + host + cookie +
                                      "Connection: close\r\n\r\n"},
      {"a Host with a NUL after the port",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + std::string(1, '\0') +
           "evil\r\n" + cookie + "Connection: close\r\n\r\n"},
      {"a Host with an at sign", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                     "@evil.example\r\n" + cookie + "Connection: close\r\n\r\n"},
      {"a Host with a space inside", "GET / HTTP/1.1\r\nHost: 127.0.0.1 :" + std::to_string(port_) +
                                         "\r\n" + cookie + "Connection: close\r\n\r\n"},
      {"a body type that only starts like JSON",
       "POST /ipc/scan HTTP/1.1\r\n" + host + cookie + call_head +
           "Content-Type: application/jsonfoo\r\nConnection: close\r\n\r\n{}"},
      {"chunked, then identity",
       call + "Transfer-Encoding: chunked, identity\r\n" + chunks + hidden},
      {"a coding that only ends like chunked",
       call + "Transfer-Encoding: xchunked\r\n" + chunks + hidden},
      {"identity alone", call + "Transfer-Encoding: identity\r\n" + chunks + hidden},
      {"gzip under chunked", call + "Transfer-Encoding: gzip, chunked\r\n" + chunks + hidden},
      {"chunked twice",
       call + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n" + chunks + hidden},
      {"chunked on HTTP/1.0",
       "POST /ipc/scan HTTP/1.0\r\n" + host + cookie + "Origin: " + origin_ +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" + chunks + hidden,
       "HTTP/1.0 400 Bad Request"},
      {"the cookie on a folded line",
       "GET / HTTP/1.1\r\n" + host + "Cookie: a=b;\r\n " + cookie_ + "\r\n\r\n"},
      {"a folded Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1:\r\n\t" + std::to_string(port_) +
                            "\r\n" + cookie + "\r\n"},
      {"a chunk line that ends in a bare LF",
       call + "Transfer-Encoding: chunked\r\n\r\n2\n{}\r\n0\r\n\r\n"},
      {"a chunk line and the last one in bare LFs",
       call + "Transfer-Encoding: chunked\r\n\r\n2\n{}\n0\n\n"},
      {"a head line that ends in a bare LF", "GET / HTTP/1.1\n" + host + cookie + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = raw_exchange(port_, c.request);
    EXPECT_EQ(status_line(reply), c.status);
    // Answered once, and the connection closed: nothing after it is read as
    // a request of its own.
    EXPECT_EQ(reply.find("HTTP/1.", 1), std::string::npos) << reply;
  }
  EXPECT_TRUE(invoked().empty());
  // Parameters after the type are the type still.
  auto charset = post("scan", R"({"force":false})", {}, "application/json; charset=utf-8");
  ASSERT_TRUE(charset);
  EXPECT_EQ(charset->status, 200);
  // Chunked alone, in any case, is a body like another.
  const std::string body = "{\"force\":true}";
  const std::string chunked = call + "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" +
                              "e\r\n" + body + "\r\n0\r\n\r\n";
  const std::string reply = raw_exchange(port_, chunked);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply;
}

// The page, a refusal, the token's redirect and the event stream alike.
TEST_F(LoopbackServerTest, EveryAnswerCarriesTheSecurityHeaders) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string cookie = "Cookie: " + cookie_ + "\r\n";
  const std::string requests[] = {
      "GET / HTTP/1.1\r\n" + host + cookie + "Connection: close\r\n\r\n",
      "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /?token=" + kToken + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      "GET /events HTTP/1.1\r\n" + host + cookie + "\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, request.find("\r\n")));
    const int fd = connect_to(port_);
    (void)!::write(fd, request.data(), request.size());
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head += c;
    ::close(fd);
    for (const auto& [name, value] : kSecurityHeaders)
      EXPECT_NE(head.find("\r\n" + std::string(name) + ": " + std::string(value) + "\r\n"),
                std::string::npos)
          << head;
  }
}

// HEAD gets GET's head and nothing more, so the next answer on the connection
// is read from its own first byte.
TEST_F(LoopbackServerTest, HeadIsAnsweredWithTheHeadAlone) {
  const std::string head =
      " / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nCookie: " + cookie_ + "\r\n";
  const std::string reply =
      raw_exchange(port_, "HEAD" + head + "\r\nGET" + head + "Connection: close\r\n\r\n");
  const std::string page = *context_.assets.get("/index.html");
  const size_t second = reply.find("\r\n\r\n") + 4;
  const std::string first = reply.substr(0, second);
  EXPECT_EQ(status_line(first), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(status_line(reply.substr(second)), "HTTP/1.1 200 OK") << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + page));
}

// A refused request is answered on its head: the body it announced is never
// waited for.
TEST_F(LoopbackServerTest, ARefusedRequestIsAnsweredBeforeItsBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    std::string status;
    std::string body = {};
  };
  const Case cases[] = {
      {"no cookie, a length", "POST /ipc/scan HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"no cookie, chunked",
       "POST /ipc/scan HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"no cookie, waiting to be asked",
       "POST /ipc/scan HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 2\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"another host",
       "POST /ipc/scan HTTP/1.1\r\nHost: evil.example\r\nCookie: " + cookie_ +
           "\r\nContent-Length: 1000000\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"a method we do not take",
       "PUT / HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\nContent-Length: 1000000\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"a length past the limit",
       "POST /ipc/scan HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
           "\r\nContent-Length: 100000000000\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      // 64 MB and one byte, announced by the chunk's line: no byte of it is
      // waited for.
      {"a chunk past the limit",
       "POST /ipc/scan HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
           "\r\nTransfer-Encoding: chunked\r\n",
       "HTTP/1.1 413 Payload Too Large", "4000001\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = raw_exchange(port_, c.head + "\r\n" + c.body);
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(reply.find("100 Continue"), std::string::npos);
  }
  // One that passed is asked for its body.
  const int fd = connect_to(port_);
  const std::string head = "POST /ipc/scan HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                           "\r\nOrigin: " + origin_ +
                           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                           "Content-Length: 2\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, head.data(), head.size());
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))),
            "HTTP/1.1 100 Continue\r\n\r\n");
  (void)!::write(fd, "{}", 2);
  EXPECT_EQ(status_line(read_all(fd)), "HTTP/1.1 200 OK");
  ::close(fd);
  EXPECT_EQ(invoked(), std::vector<std::string>{"scan"});
}

TEST_F(LoopbackServerTest, ABodyThatIsNotJsonIsNamedForWhatItIs) {
  const std::string head = "invalid args for command `scan`: the arguments are not JSON: ";
  struct Case {
    std::string body;
    std::string fault;
  };
  const Case cases[] = {
      {"", "Empty: no JSON found"},
      {"{\"force\":\"\xff\"}", "The input is not valid UTF-8"},
      {std::string(100000, '[') + std::string(100000, ']'),
       "The JSON document was too deep (too many nested objects and arrays)"},
      {"{} x",
       "The JSON document has an improper structure: missing or superfluous commas, braces, "
       "missing keys, etc."},
  };
  for (const Case& c : cases) {
    auto res = post("scan", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "\"" + head + c.fault + "\"") << c.body.substr(0, 20);
  }
  EXPECT_TRUE(invoked().empty());
}

// Room for a few thousand sockets on both ends (the server runs in this
// process); false when the system gives less.
bool raise_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  const rlim_t want = std::min<rlim_t>(files.rlim_max, 8192);
  if (files.rlim_cur < want) {
    files.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  }
  return files.rlim_cur >= 4096;
}

// A crowd of local connections that never finish their request, and of open
// event streams, costs the server sockets, not threads: the page and its
// calls still answer. Not a timing test: the bound is only a generous wait.
TEST_F(LoopbackServerTest, SlowClientsAndManyStreamsLeaveThePageAnswering) {
  const bool roomy = raise_file_limit();
  const int slow = roomy ? 2000 : 400;
  const int streams_wanted = roomy ? 600 : 100;
  std::vector<int> fds;
  for (int i = 0; i < slow; ++i) {
    int fd = connect_to(port_);
    if (fd < 0) continue;
    (void)!::write(fd, "G", 1);  // the first byte of a head that never ends
    fds.push_back(fd);
  }
  const std::string stream_head =
      "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nCookie: " + cookie_ + "\r\n\r\n";
  for (int i = 0; i < streams_wanted; ++i) {
    int fd = connect_to(port_);
    if (fd < 0) continue;
    (void)!::write(fd, stream_head.data(), stream_head.size());
    fds.push_back(fd);
  }
  EXPECT_GT(fds.size(), static_cast<size_t>(slow));

  expect_page_and_call_answered();
  EventStream events(port_, cookie_);
  EXPECT_GT(events.page(), 0u);
  for (int fd : fds) ::close(fd);
}

// What a hostile local program holds open or keeps doing while a real client
// is served; it lets go when it ends.
class Hostile {
 public:
  ~Hostile() {
    stop = true;
    for (auto& t : threads) t.join();
    for (int fd : fds) ::close(fd);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<int> fds;
};

// Connections that send `request` `times` over and never read a byte of the
// answers, with a receive buffer as small as the system allows.
void never_reading(Hostile& h, uint16_t port, const std::string& request, int connections,
                   int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += request;
  for (int i = 0; i < connections; ++i) {
    const int fd = connect_to(port, 10s, 4096);
    if (fd < 0) continue;
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    (void)!::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    h.fds.push_back(fd);
  }
}

// The bodies held at once share one budget: a call whose announced body no
// longer fits is told at once, and what a closed connection held is free
// again. Only heads are sent: a length takes its share before any body byte.
TEST_F(LoopbackServerTest, TheBodiesHeldAtOnceShareOneBudget) {
  const std::string head = "POST /ipc/scan HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nCookie: " + cookie_ +
                           "\r\nContent-Type: application/octet-stream\r\n"
                           "Expect: 100-continue\r\nContent-Length: 67108864\r\n\r\n";
  auto ask = [&] {
    const int fd = connect_to(port_);
    (void)!::write(fd, head.data(), head.size());
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return std::pair(fd,
                     status_line(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)))));
  };
  // Two of the largest bodies fill it.
  const auto [first, first_status] = ask();
  const auto [second, second_status] = ask();
  EXPECT_EQ(first_status, "HTTP/1.1 100 Continue");
  EXPECT_EQ(second_status, "HTTP/1.1 100 Continue");
  const auto [third, third_status] = ask();
  EXPECT_EQ(third_status, "HTTP/1.1 503 Service Unavailable");
  ::close(third);
  ::close(first);
  // The server lets go of the first when it reads its end; until then the
  // budget may still be full.
  std::string status;
  for (int i = 0; i < 100 && status != "HTTP/1.1 100 Continue"; ++i) {
    const auto [fd, got] = ask();
    status = got;
    ::close(fd);
    if (status != "HTTP/1.1 100 Continue") std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, "HTTP/1.1 100 Continue");
  ::close(second);
  EXPECT_TRUE(invoked().empty());
}

// Local programs without the cookie, and one real client's own burst, meet a
// real client that must be answered throughout: nothing they do blocks the
// loop, holds a body, or pushes out its connections. Not a timing test: the
// bounds are generous waits.
TEST_F(LoopbackServerTest, HostileClientsLeaveTheRealClientAnswered) {
  const bool roomy = raise_file_limit();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string cookie = "Cookie: " + cookie_ + "\r\n";
  const std::string scan = "POST /ipc/scan HTTP/1.1\r\n" + host + cookie + "Origin: " + origin_ +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                           "Connection: close\r\n\r\n{}";
  std::atomic<int> uploads_refused{0};
  std::atomic<int> burst_answered{0};
  std::atomic<long> churned{0};
  const int burst = roomy ? 500 : 200;
  struct Attack {
    const char* name;
    std::function<void(Hostile&)> start;
    std::function<void()> check;
  };
  const Attack attacks[] = {
      {"pipelined requests waiting for 100 Continue, never read, without the cookie",
       [&](Hostile& h) {
         never_reading(h, port_,
                       "POST /ipc/scan HTTP/1.1\r\n" + host +
                           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n",
                       40, 50);
       },
       [] {}},
      {"pipelined requests never read, with the cookie",
       [&](Hostile& h) {
         never_reading(h, port_, "GET / HTTP/1.1\r\n" + host + cookie + "\r\n", 40, 2000);
       },
       [] {}},
      {"parallel chunked uploads without the cookie",
       [&](Hostile& h) {
         for (int i = 0; i < 16; ++i) {
           h.threads.emplace_back([&, this] {
             const int fd = connect_to(port_);
             const timeval limit{10, 0};
             ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
             const std::string head = "POST /ipc/scan HTTP/1.1\r\n" + host +
                                      "Content-Type: application/octet-stream\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n";
             const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
             bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
             int sent = 0;
             for (; open && sent < 255; ++sent)
               open = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(chunk.size());
             // Refused on its head: the socket buffers took what was sent.
             if (sent < 64 && status_line(read_all(fd)) == "HTTP/1.1 403 Forbidden")
               ++uploads_refused;
             ::close(fd);
           });
         }
       },
       [&] { EXPECT_EQ(uploads_refused.load(), 16); }},
      {"a burst of connections carrying the cookie",
       [&](Hostile& h) {
         std::vector<int> fds;
         for (int i = 0; i < burst; ++i) {
           const int fd = connect_to(port_, 30s);
           if (fd >= 0) (void)!::write(fd, scan.data(), scan.size());
           fds.push_back(fd);
         }
         for (int fd : fds) {
           if (fd >= 0 && status_line(read_all(fd)) == "HTTP/1.1 200 OK") ++burst_answered;
           h.fds.push_back(fd);
         }
       },
       [&] { EXPECT_EQ(burst_answered.load(), burst); }},
      {"connections opened and closed without a word, from two threads",
       [&](Hostile& h) {
         for (int i = 0; i < 2; ++i) {
           h.threads.emplace_back([&] {
             while (!h.stop) {
               const int fd = connect_to(port_);
               if (fd >= 0) ::close(fd);
               ++churned;
             }
           });
         }
         while (churned < 2000) std::this_thread::sleep_for(1ms);
       },
       [&] { EXPECT_GE(churned.load(), 2000); }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    {
      Hostile hostile;
      attack.start(hostile);
      for (int round = 0; round < 10; ++round) expect_page_and_call_answered();
    }
    attack.check();
  }
}

TEST_F(LoopbackServerTest, CallsFromOurPageRunAndOthersAreRefused) {
  auto ok = post("scan", R"({"force":false})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"force":false})");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");

  auto bytes = post("scan", "\x01\x02\x03", {}, "application/octet-stream");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->status, 500);
  EXPECT_EQ(bytes->body, "\"bytes 3\"");

  for (const char* origin : {"http://evil.example", "null", "https://127.0.0.1:1"}) {
    auto foreign = post("scan", "{}", {{"Origin", origin}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 500);
    EXPECT_EQ(foreign->body, "\"Command scan not allowed by ACL\"");
  }
  auto unknown = post("Scan", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, "\"Command Scan not found\"");

  auto title = post("plugin%3Awindow%7Cset_title", "{}");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->body, "\"Command plugin:window|set_title not allowed by ACL\"");
  auto name = post("plugin%3Aapp%7Cname", "{}");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->body, "\"Kestrune\"");
  EXPECT_EQ(invoked(), (std::vector<std::string>{"scan", "scan", "Scan"}));
}

TEST_F(LoopbackServerTest, EventsReachTheListeningPageInOrderAndNoOther) {
  EventStream listening(port_, cookie_);
  EventStream other(port_, cookie_);
  const PageId page = listening.page();
  const PageId other_page = other.page();
  EXPECT_NE(page, other_page);

  const httplib::Headers as_page = {{"X-Kestrune-Page", std::to_string(page)}};
  for (const char* event : {"scan-progress", "kestrune://update-progress"}) {
    auto res =
        post("plugin%3Aevent%7Clisten",
             std::string(R"({"event":")") + event + R"(","target":{"kind":"Any"},"handler":3})",
             as_page);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "3");
  }
  auto other_listen = post("plugin%3Aevent%7Clisten", R"({"event":"data-updated","handler":1})",
                           {{"X-Kestrune-Page", std::to_string(other_page)}});
  ASSERT_TRUE(other_listen);
  EXPECT_EQ(other_listen->body, "1");

  const std::string p1 = R"({"phase":"discovering","done":0,"total":0})";
  const std::string p2 = R"({"phase":"parsing","done":0,"total":2})";
  const std::string u = R"({"phase":"downloading","downloaded":10,"total":null,"percent":null})";
  const std::string p3 = R"({"phase":"done","done":2,"total":2})";
  hub_.emit("scan-progress", p1);
  hub_.emit("scan-progress", p2);
  hub_.emit("kestrune://update-progress", u);
  hub_.emit("scan-progress", p3);

  const std::string expected = "event: ready\ndata: {\"page\":" + std::to_string(page) +
                               "}\n\n"
                               "event: scan-progress\ndata: " +
                               p1 +
                               "\n\n"
                               "event: scan-progress\ndata: " +
                               p2 +
                               "\n\n"
                               "event: kestrune://update-progress\ndata: " +
                               u +
                               "\n\n"
                               "event: scan-progress\ndata: " +
                               p3 + "\n\n";
  ASSERT_TRUE(listening.wait_until_contains(p3));
  EXPECT_EQ(listening.text(), expected);

  // The other page hears only what it listens to.
  hub_.emit("data-updated", "{\"agents\":[]}");
  ASSERT_TRUE(other.wait_until_contains("{\"agents\":[]}"));
  EXPECT_EQ(other.text(), "event: ready\ndata: {\"page\":" + std::to_string(other_page) +
                              "}\n\nevent: data-updated\ndata: {\"agents\":[]}\n\n");

  auto unlisten =
      post("plugin%3Aevent%7Cunlisten", R"({"event":"scan-progress","eventId":3})", as_page);
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(unlisten->body, "null");
}

TEST_F(LoopbackServerTest, WaitingCallsAndStreamsNeverStarveTheServer) {
  constexpr int kHeld = 12;
  std::vector<std::thread> callers;
  for (int i = 0; i < kHeld; ++i) {
    callers.emplace_back([this] {
      auto res = post("hold", "{}");
      EXPECT_TRUE(res && res->body == "\"released\"");
    });
  }
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<EventStream>(port_, cookie_));
    streams.back()->page();
  }
  ASSERT_TRUE(wait_for(mutex_, cv_, [this] { return holding_ == kHeld; }));
  auto res = post("plugin%3Aapp%7Cversion", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "\"0.1.0\"");
  {
    std::lock_guard lock(mutex_);
    release_ = true;
  }
  cv_.notify_all();
  for (auto& t : callers) t.join();
}

}  // namespace
}  // namespace kestrune::shell::http
