// kestrune: the desktop program. Without arguments it opens its window; with
// --serve [--port N] it serves the page to a browser on 127.0.0.1 instead.
//
// Whichever front end runs, the order is the same: the context (on its own
// thread), set-up once before the page loads or any call is taken, then the
// loop until the window closes, SIGINT or SIGTERM arrives, or a command asks
// to exit. Then the process flushes its output and ends with _exit, so that no
// destructor runs under the auto-sync thread or a command still at work.

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/setup.hpp"
#include "shell/app_context.hpp"
#include "shell/http/loopback_server.hpp"
#include "shell/router.hpp"
#include "shell/shell_host.hpp"
#ifdef KESTRUNE_HAS_WINDOW
#include "shell/window/window.hpp"
#endif

namespace {

using namespace kestrune;

[[noreturn]] void finish(int code) {
  std::fflush(nullptr);
  _exit(code);
}

constexpr std::string_view kUsage =
    "usage: kestrune [--serve [--port N]]\n"
    "  without options: the window (needs a display and a build with the window)\n"
    "  --serve          the page for a browser on 127.0.0.1; the first line printed\n"
    "                   is the address to open\n"
    "  --port N         the port to serve on (default: any free one)\n";

int usage(std::string_view why) {
  std::fprintf(stderr, "kestrune: %.*s\n%.*s", int(why.size()), why.data(), int(kUsage.size()),
               kUsage.data());
  return 2;
}

// Set-up, once, before the page loads or any call is taken: the window's frame
// off (where there is a window), the cache opened (or its failure text kept),
// the auto-sync thread started and the state managed.
void set_up(std::shared_ptr<shell::ShellHost> host, std::function<bool()> frameless) {
  commands::run_setup(
      commands::SetupHost{.commands = host,
                          .switch_off_decorations = std::move(frameless),
                          .register_state = [host](std::shared_ptr<commands::AppState> state) {
                            host->manage(std::move(state));
                          }});
}

shell::SystemInvoke command_layer(std::shared_ptr<shell::ShellHost> host) {
  return [host](commands::Call&& call) { return commands::invoke_handler(std::move(call), host); };
}

// SIGINT and SIGTERM only write a byte here; a thread of ours reads it and
// asks for the exit. A handler (rather than blocking the signals for sigwait)
// works whichever thread the signal lands on, also threads that libraries
// started before main, and also when the parent left the signals ignored.
int exit_pipe[2] = {-1, -1};

void on_exit_signal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(exit_pipe[1], &byte, 1);
}

void catch_exit_signals(std::shared_ptr<shell::ShellHost> host) {
  if (pipe2(exit_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action{};
  action.sa_handler = on_exit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread([host] {
    char byte = 0;
    while (read(exit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    host->request_exit(0);
  }).detach();
}

[[noreturn]] void run_serve(uint16_t port) {
  const shell::AppContext context = shell::build_app_context_on_own_thread();
  shell::EventHub hub;
  auto host = std::make_shared<shell::ShellHost>(hub);
  catch_exit_signals(host);
  shell::CallRouter router(context, hub, command_layer(host));
  shell::http::LoopbackServer server(context, hub, router);
  auto bound = server.bind(port);
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().display().c_str());
    finish(1);
  }
  set_up(host, nullptr);

  std::printf("%s\n", server.launch_url().c_str());
  std::fflush(stdout);
  std::thread([&server, host] {
    server.serve();
    host->request_exit(1);  // the server ended without being asked
  }).detach();
  finish(host->wait_for_exit());
}

[[noreturn]] void run_window([[maybe_unused]] char** argv) {
#if defined(KESTRUNE_HAS_WINDOW)
  finish(
      shell::window::run_window(shell::build_app_context_on_own_thread(), set_up, command_layer));
#else
#if defined(KESTRUNE_WINDOW_PROGRAM)
  // The window program beside this one, with the same arguments; only when it
  // is not there does this build have no window.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string window = (self.parent_path() / KESTRUNE_WINDOW_PROGRAM).string();
    ::execv(window.c_str(), argv);
  }
#endif
  std::fputs("这个版本没有窗口，请用 kestrune --serve 在浏览器里打开\n", stderr);
  finish(2);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Each of the pool's threads would otherwise get a malloc arena of its
  // own, and calls queued behind the cache lock would leave hundreds of
  // megabytes spread over them that no one frees back.
  mallopt(M_ARENA_MAX, 8);
  // Fixed thresholds: a large block (the read model's build reads into
  // several of tens of megabytes, an overview of the whole history gathers
  // a few) is mapped and given back when freed. Left to itself, glibc raises
  // the threshold to the largest block freed, and each arena then keeps the
  // next ones. The free top of a heap is given back only past a few
  // megabytes, so that a call's smaller blocks do not fault in afresh each
  // time.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
  bool serve = false;
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc() || end != text.data() + text.size()) return usage("bad port");
    } else {
      return usage("unknown argument " + std::string(arg));
    }
  }
  if (serve) run_serve(port);
  run_window(argv);
}
