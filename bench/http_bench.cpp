// kestrune-bench-http: the page's read commands over the loopback front end,
// as the page makes them. It starts `kestrune --serve` on the cache of the
// environment given (APPDATA and the rest, as the program finds its cache),
// trades the launch token for the cookie, times the first overview of the
// fresh server, then each call on one kept-alive connection: one untimed call
// and N timed ones, median and p99 in ms. Last, the server's peak resident
// memory.

#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "page_calls.hpp"
#include "store/schema.hpp"

// Passed unchanged to the spawned server, so it finds its cache through the same variables as this
// process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: kestrune-bench-http --kestrune PROGRAM --cache FILE [--repeat N]\n"
    "  FILE is the cache that PROGRAM finds by itself in this environment;\n"
    "  it is read for the calls' arguments only\n";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double rank(std::vector<double> times, double q) {
  std::sort(times.begin(), times.end());
  size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(times.size())));
  return times[std::clamp<size_t>(k, 1, times.size()) - 1];
}

// The server's peak resident set, from its status file.
long peak_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  // strtol skips the blanks after the six characters of "VmHWM:" and stops before the unit. -1
  // means that the file or the line wasn't there.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The child process and the first line it printed, without the newline.
struct Server {
  pid_t pid = -1;
  std::string url;
};

// Starts the program with its standard output on a pipe and waits for the first line, which holds
// the address. That line also shows that the server has come far enough to know its port.
Server start(const std::string& program) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--serve"),
                          nullptr};
  Server s;
  if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  // The parent must give up its write end before reading: otherwise a child that exits without
  // printing would never produce an end of file, and the loop would hang.
  close(out[1]);
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') s.url += c;
  close(out[0]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  std::string cache;
  int repeat = 30;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--kestrune" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--cache" && i + 1 < argc) {
      cache = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      std::string_view v = argv[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), repeat);
      if (ec != std::errc() || end != v.data() + v.size() || repeat < 1) {
        std::fputs(kUsage.data(), stderr);
        return 2;
      }
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (program.empty() || cache.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  // The block closes this connection before the server opens the same cache. Everything that can
  // fail on the cache is also done before the start, so these returns leave no child behind.
  std::vector<kestrune::bench::PageCall> calls;
  {
    auto conn = kestrune::store::open_cache(cache);
    if (!conn) {
      std::fprintf(stderr, "%s\n", conn.error().display().c_str());
      return 1;
    }
    calls = kestrune::bench::page_calls(*conn);
  }
  if (calls.empty()) {
    std::fputs("the cache holds no turn\n", stderr);
    return 1;
  }

  Server server = start(program);
  const std::string prefix = "http://127.0.0.1:";
  const size_t token_at = server.url.find("/?token=");
  if (!server.url.starts_with(prefix) || token_at == std::string::npos) {
    std::fprintf(stderr, "the server printed no address: '%s'\n", server.url.c_str());
    // From here on every way out must stop the server, which would otherwise outlive this program.
    kill(server.pid, SIGTERM);
    return 1;
  }
  const std::string port = server.url.substr(prefix.size(), token_at - prefix.size());
  const std::string token = server.url.substr(token_at + 8);
  httplib::Client client("127.0.0.1", std::stoi(port));
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  client.set_read_timeout(120, 0);
  // The cookie's name contains the port and its value is the token from the address. Origin and
  // Host name the server itself, as a page loaded from it would send them.
  const httplib::Headers headers{{"Cookie", fmt::format("kestrune-{}={}", port, token)},
                                 {"Origin", "http://127.0.0.1:" + port},
                                 {"Host", "127.0.0.1:" + port}};
  // Sends one call and accepts nothing but status 200. On failure it prints the server's answer,
  // or the transport error if none came, and stops the server before leaving.
  auto call = [&](const kestrune::bench::PageCall& c) {
    auto res = client.Post("/ipc/" + c.name, headers, c.args, "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "%s: %s\n", c.label.c_str(),
                   res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
      kill(server.pid, SIGTERM);
      std::exit(1);
    }
  };

  // Must stay the first request, so that it includes the connection set-up and whatever the server
  // does only once. It relies on page_calls listing the overview first.
  auto first_start = Clock::now();
  call(calls.front());
  const double first = ms_since(first_start);
  std::printf("over HTTP (%s), %d timed calls each after one untimed\n",
              server.url.substr(0, token_at).c_str(), repeat);
  // Each line ends with the server's peak so far, so that the call that
  // raises it shows.
  auto peak_mb = [&] { return static_cast<double>(peak_kb(server.pid)) / 1024; };
  std::printf("%-22s %9.2f ms %38s peak %6.1f MB\n", "first overview", first, "", peak_mb());
  for (const auto& c : calls) {
    // The untimed call, so that one-time costs of this command stay out of the figures below.
    call(c);
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
      auto start = Clock::now();
      call(c);
      times.push_back(ms_since(start));
    }
    std::printf("%-22s median %9.2f ms  p99 %9.2f ms  peak %6.1f MB\n", c.label.c_str(),
                rank(times, 0.5), rank(times, 0.99), peak_mb());
  }
  // Read while the server still runs, as its status file goes away with the process.
  std::printf("server peak memory %.1f MB\n", peak_mb());
  kill(server.pid, SIGTERM);
  int status = 0;
  // Reaps the child, so this program doesn't end before the server has. How the server ended
  // doesn't change the result.
  waitpid(server.pid, &status, 0);
  return 0;
}
