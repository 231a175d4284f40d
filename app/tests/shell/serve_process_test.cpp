/*
 * Runs the built kestrune binary as a child process and judges it from outside, by its output,
 * exit status and HTTP answers. A serve test starts the child in a fresh home, reads the address
 * from its first line and, where it makes requests, takes port and token from there. It then sends
 * a signal and waits for the exit before looking at the complete output. Two tests afterwards open
 * the cache database in that home, to show that the shutdown left it usable. The remaining tests
 * cover starts that must fail, each with its own status.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "commands/app_state.hpp"
#include "kestrune_process.hpp"

namespace kestrune::shell::testing {
namespace {

// What a client needs to reach one running server, all taken from the address it prints.
struct Launch {
  std::string url;
  uint16_t port = 0;
  std::string token;
};

Launch parse_launch(const std::string& url) {
  Launch launch;
  launch.url = url;
  const std::string prefix = "http://127.0.0.1:";
  EXPECT_TRUE(url.starts_with(prefix)) << "first line is not the address";
  const size_t slash = url.find('/', prefix.size());
  launch.port = static_cast<uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  const size_t token = url.find("?token=");
  EXPECT_NE(token, std::string::npos);
  launch.token = url.substr(token + 7);
  return launch;
}

// A home of its own; the sanitizers' settings pass through, so a report in
// the child fails the test like one in the test itself.
std::vector<std::string> environment(const std::filesystem::path& home) {
  // DISPLAY is not in this list, and the window test at the end depends on that.
  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

TEST(ServeProcess, PrintsTheTokenOnceAndEndsOnSigtermWithStatusZero) {
  const auto home = fresh_folder("serve-sigterm");
  // With port 0 the port is not known in advance, so it has to be read from the printed address.
  KestruneProcess kestrune({KESTRUNE_BINARY, "--serve", "--port", "0"}, environment(home));
  const auto line = kestrune.first_line();
  ASSERT_TRUE(line.has_value()) << kestrune.err();
  const Launch launch = parse_launch(*line);
  ASSERT_EQ(launch.token.size(), 64u);

  httplib::Client client("127.0.0.1", launch.port);
  const std::string cookie = "kestrune-" + std::to_string(launch.port) + "=" + launch.token;
  const std::string origin = "http://127.0.0.1:" + std::to_string(launch.port);
  // Refused requests, then good ones.
  auto refused = client.Post("/ipc/clear_store", {{"Origin", origin}}, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto wrong = client.Get("/?token=" + std::string(64, '0'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  auto redirect = client.Get("/?token=" + launch.token);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 303);
  auto version = client.Post("/ipc/app_version", {{"Cookie", cookie}, {"Origin", origin}}, "{}",
                             "application/json");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, "\"0.1.0\"");
  // The content type makes this a bytes payload, which has no keys, so the command fails on its
  // first argument. The error text comes back as a JSON string, hence the quotes inside the
  // expected body.
  auto bytes = client.Post("/ipc/set_show_titles", {{"Cookie", cookie}, {"Origin", origin}}, "x",
                           "application/octet-stream");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->status, 500);
  EXPECT_EQ(
      bytes->body,
      "\"invalid args `show` for command `set_show_titles`: command set_show_titles expected a "
      "value for key show but the IPC call used a bytes payload\"");
  auto scan_bytes = client.Post("/ipc/scan", {{"Cookie", cookie}, {"Origin", origin}}, "\x01",
                                "application/octet-stream");
  ASSERT_TRUE(scan_bytes);
  EXPECT_EQ(
      scan_bytes->body,
      "\"invalid args `force` for command `scan`: command scan expected a value for key force "
      "but the IPC call used a bytes payload\"");
  // The cookie is the valid one and only the Origin differs, so the Origin alone makes the page
  // count as not local.
  auto foreign = client.Post("/ipc/scan", {{"Cookie", cookie}, {"Origin", "http://evil.example"}},
                             "{\"force\":false}", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->body, "\"Command scan not allowed by ACL\"");
  // The failed set_show_titles above must have changed nothing.
  auto settings = client.Post("/ipc/settings", {{"Cookie", cookie}, {"Origin", origin}}, "{}",
                              "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->body, "{\"show_titles\":true}");

  kestrune.signal(SIGTERM);
  // Waiting comes before the output is compared, so that nothing the child prints while shutting
  // down is missed.
  EXPECT_EQ(kestrune.wait(), 0);
  EXPECT_EQ(kestrune.out(), *line + "\n");
  // The token may appear on stdout once and nowhere on stderr, which often ends up in logs.
  EXPECT_EQ(kestrune.err().find(launch.token), std::string::npos) << kestrune.err();
  // UBSan by default reports a "runtime error" and lets the program go on, so a zero exit status
  // alone would not reveal it.
  EXPECT_EQ(kestrune.err().find("runtime error"), std::string::npos) << kestrune.err();
  EXPECT_EQ(kestrune.err().find("Sanitizer"), std::string::npos) << kestrune.err();

  // The cache opens cleanly after.
  const auto state =
      commands::open_app_state(home / ".local/share/com.vornidel.kestrune/kestrune.db");
  // A null connection means that the cache could not be opened; the reason, if there is one, goes
  // into the failure message.
  auto guard = state->cache.lock();
  EXPECT_NE(guard.connection(), nullptr)
      << (guard.unavailable_text() ? *guard.unavailable_text() : "");
}

// A client of one running kestrune --serve.
class Page {
 public:
  explicit Page(const Launch& launch)
      : client_("127.0.0.1", launch.port),
        cookie_("kestrune-" + std::to_string(launch.port) + "=" + launch.token),
        origin_("http://127.0.0.1:" + std::to_string(launch.port)) {
    // Scans and the event stream can be silent for a while, so reads may wait up to 60 seconds.
    client_.set_read_timeout(std::chrono::seconds(60));
  }
  // The name goes into the path as it is, so callers must percent-encode ':' and '|' themselves.
  // The page header is sent only when a page is given, since most commands do not depend on one.
  httplib::Result call(const std::string& name, const std::string& body,
                       const std::string& page = "") {
    httplib::Headers headers = {{"Cookie", cookie_}, {"Origin", origin_}};
    if (!page.empty()) headers.emplace("X-Kestrune-Page", page);
    return client_.Post("/ipc/" + name, headers, body, "application/json");
  }
  const std::string& cookie() const { return cookie_; }
  httplib::Client& client() { return client_; }

 private:
  httplib::Client client_;
  std::string cookie_;
  std::string origin_;
};

TEST(ServeProcess, SigtermMidScanEndsAtOnceAndLeavesACacheThatOpens) {
  const auto home = fresh_folder("serve-mid-scan");
  {
    // The generated data gives the scan enough work to be still running when the signal arrives.
    // The generator must finish with status 0 before the server starts on the same home.
    KestruneProcess generator({KESTRUNE_BENCH_HOME, "--out", home.string(), "--size", "64M"}, {});
    ASSERT_EQ(generator.wait(std::chrono::seconds(120)), 0) << generator.err();
  }
  KestruneProcess kestrune({KESTRUNE_BINARY, "--serve"}, environment(home));
  const auto line = kestrune.first_line();
  ASSERT_TRUE(line.has_value()) << kestrune.err();
  const Launch launch = parse_launch(*line);

  // Hear the scan's progress on a stream of our own.
  Page events(launch);
  std::mutex mutex;
  std::condition_variable changed;
  std::string stream;
  // The request lasts as long as the stream does, so it needs its own thread. Returning true from
  // the callback keeps the stream open.
  std::thread reader([&] {
    events.client().Get("/events", {{"Cookie", events.cookie()}}, [&](const char* d, size_t n) {
      std::lock_guard lock(mutex);
      stream.append(d, n);
      changed.notify_all();
      return true;
    });
  });
  // The condition is tested against everything received so far, so an event that came in before
  // the wait began still counts. The result is false after 60 seconds without a match.
  auto wait_stream = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(stream); });
  };
  // A blank line ends a server-sent event, so waiting for it ensures that the page number is not
  // read half arrived.
  ASSERT_TRUE(wait_stream([](const std::string& s) { return s.find("}\n\n") != s.npos; }));
  std::string page;
  {
    std::lock_guard lock(mutex);
    // The 7 is the length of "page": with its quotes and colon. From {"page":3} this takes the
    // text up to the brace, "3", so page has to be the last field of its object.
    const size_t at = stream.find("\"page\":") + 7;
    page = stream.substr(at, stream.find('}', at) - at);
  }
  Page caller(launch);
  // A second client is needed because the first is busy with the stream. The page number ties the
  // listener to that stream; the encoded name stands for plugin:event|listen.
  auto listen =
      caller.call("plugin%3Aevent%7Clisten",
                  R"({"event":"scan-progress","target":{"kind":"Any"},"handler":1})", page);
  ASSERT_TRUE(listen);
  ASSERT_EQ(listen->body, "1");

  // The call returns only when the scan ends or the connection drops, so it too runs beside the
  // test.
  std::thread scan([&] {
    Page scanner(launch);
    scanner.call("scan", R"({"force":true})");  // cut short by the exit
  });
  ASSERT_TRUE(wait_stream([](const std::string& s) {
    // No comma follows the 2, so counts such as 20 match as well. Any of them shows that parsing
    // is under way.
    return s.find(R"("phase":"parsing","done":2)") != s.npos;
  })) << stream;
  {
    // Still scanning: the last progress is not yet "done".
    std::lock_guard lock(mutex);
    EXPECT_EQ(stream.find(R"("phase":"done")"), std::string::npos);
  }
  kestrune.signal(SIGTERM);
  // The short limit is the point of the test: the exit must not wait for the scan to finish.
  EXPECT_EQ(kestrune.wait(std::chrono::seconds(10)), 0);
  // Both threads sit in requests that end when the server goes away, so they are joined only after
  // the exit.
  scan.join();
  reader.join();
  EXPECT_EQ(kestrune.out(), *line + "\n");
  EXPECT_EQ(kestrune.err().find("Sanitizer"), std::string::npos) << kestrune.err();
  EXPECT_EQ(kestrune.err().find("runtime error"), std::string::npos) << kestrune.err();

  const auto state =
      commands::open_app_state(home / ".local/share/com.vornidel.kestrune/kestrune.db");
  auto guard = state->cache.lock();
  ASSERT_NE(guard.connection(), nullptr)
      << (guard.unavailable_text() ? *guard.unavailable_text() : "");
}

TEST(ServeProcess, SigintEndsItToo) {
  const auto home = fresh_folder("serve-sigint");
  KestruneProcess kestrune({KESTRUNE_BINARY, "--serve"}, environment(home));
  // Waiting for the address means that SIGINT meets a server already up; during startup the
  // signal's default action could end the process without a status of 0.
  ASSERT_TRUE(kestrune.first_line().has_value()) << kestrune.err();
  kestrune.signal(SIGINT);
  EXPECT_EQ(kestrune.wait(), 0);
}

TEST(ServeProcess, APortInUseFailsWithALine) {
  httplib::Server holder;
  // The holder keeps the port bound for the rest of the test, so the child is sure to find it
  // taken.
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const auto home = fresh_folder("serve-busy");
  KestruneProcess kestrune({KESTRUNE_BINARY, "--serve", "--port", std::to_string(port)},
                           environment(home));
  EXPECT_EQ(kestrune.wait(), 1);
  // Nothing on stdout, so a caller that reads the first line cannot mistake the failure for an
  // address.
  EXPECT_EQ(kestrune.out(), "");
  EXPECT_EQ(kestrune.err(), "无法在 127.0.0.1:" + std::to_string(port) + " 上监听\n");
}

TEST(WindowProcess, WithoutADisplayItSaysSoAndEnds) {
  const auto home = fresh_folder("window-no-display");
  KestruneProcess kestrune({KESTRUNE_BINARY}, environment(home));
#ifdef KESTRUNE_TEST_HAS_WINDOW
  // A build with a window fails when it runs, with status 1. One without a window answers 2, the
  // status also used for wrong arguments.
  EXPECT_EQ(kestrune.wait(), 1);
  EXPECT_EQ(
      kestrune.err(),
      "无法打开窗口：没有可用的图形显示（请设置 DISPLAY，或用 kestrune --serve 在浏览器里打开）\n");
#else
  EXPECT_EQ(kestrune.wait(), 2);
  EXPECT_EQ(kestrune.err(), "这个版本没有窗口，请用 kestrune --serve 在浏览器里打开\n");
#endif
  EXPECT_EQ(kestrune.out(), "");
}

TEST(ServeProcess, UnknownArgumentsAreAUsageError) {
  KestruneProcess kestrune({KESTRUNE_BINARY, "--serve", "--bogus"}, {});
  EXPECT_EQ(kestrune.wait(), 2);
}

}  // namespace
}  // namespace kestrune::shell::testing
