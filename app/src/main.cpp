// kestrune: the desktop program. Without arguments it opens its window; with
// --serve [--port N] it serves the page to a browser on 127.0.0.1 instead.
//
// Whichever front end runs, the order is the same: the context (on its own
// thread), set-up once before the page loads or any call is taken, then the
// loop until the window closes, SIGINT or SIGTERM arrives, or a command asks
// to exit. Then the process flushes its output and ends with _exit, so that no
// destructor runs under the auto-sync thread or a command still at work.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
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

int usage(std::string_view why) {
  std::fprintf(stderr, "kestrune: %.*s\nusage: kestrune [--serve [--port N]]\n", int(why.size()),
               why.data());
  return 2;
}

// Set-up: the cache opened (or its failure text kept) and the state managed,
// before the first call.
void set_up(shell::ShellHost& host) {
  host.manage(commands::open_app_state(std::nullopt));
}

shell::SystemInvoke command_layer(std::shared_ptr<shell::ShellHost> host) {
  return [host](commands::Call&& call) { return commands::invoke_handler(std::move(call), host); };
}

[[noreturn]] void run_serve(uint16_t port) {
  // One thread of ours takes SIGINT and SIGTERM; blocked here, before any
  // other thread exists, they reach no other.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const shell::AppContext context = shell::build_app_context_on_own_thread();
  shell::EventHub hub;
  auto host = std::make_shared<shell::ShellHost>(hub);
  shell::CallRouter router(context, hub, command_layer(host));
  shell::http::LoopbackServer server(context, hub, router);
  auto bound = server.bind(port);
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().display().c_str());
    finish(1);
  }
  set_up(*host);

  std::printf("%s\n", server.launch_url().c_str());
  std::fflush(stdout);
  std::thread([&server, host] {
    server.serve();
    host->request_exit(1);  // the server ended without being asked
  }).detach();
  std::thread([signals, host] {
    int signal = 0;
    sigwait(&signals, &signal);
    host->request_exit(0);
  }).detach();
  finish(host->wait_for_exit());
}

[[noreturn]] void run_window() {
#ifdef KESTRUNE_HAS_WINDOW
  finish(shell::window::run_window(
      shell::build_app_context_on_own_thread(), [](shell::ShellHost& host) { set_up(host); },
      command_layer));
#else
  std::fputs("这个版本没有窗口，请用 kestrune --serve 在浏览器里打开\n", stderr);
  finish(2);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
  run_window();
}
