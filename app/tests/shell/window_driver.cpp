// Runs the window over a test page (fixtures/window-page) and the real command
// layer, and checks what the page reports: its calls' answers, its events and
// that the window closed when asked. Run under xvfb-run.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "shell/window/window.hpp"

namespace kestrune::shell {
std::span<const AssetEntry> window_page_assets();
}

int main() {
  using namespace kestrune;
  const shell::AppContext context = shell::build_app_context(shell::window_page_assets());
  std::vector<std::string> got;
  bool set_up_before_calls = true;
  bool set_up_done = false;
  const int status = shell::window::run_window(
      context,
      [&](std::shared_ptr<shell::ShellHost> host, std::function<bool()> frameless) {
        if (!frameless()) std::printf("the frame stayed\n");
        host->manage(commands::open_app_state(std::nullopt));
        set_up_done = true;
      },
      [&](std::shared_ptr<shell::ShellHost> host) -> shell::SystemInvoke {
        return [&, host](commands::Call&& call) {
          if (!set_up_done) set_up_before_calls = false;
          if (call.name != "report") return commands::invoke_handler(std::move(call), host);
          simdjson::dom::parser parser;
          auto parsed = json::parse(parser, call.arguments.data);
          if (parsed) {
            for (auto line : (*parsed)["log"].get_array()) {
              got.emplace_back(line.get_string().value());
            }
          }
          call.reply.ok("null");
          return true;
        };
      });

  const std::vector<std::string> expected = {
      "app_version ok \"0.1.0\"",
      "listen ok 5",
      "events ping {\"n\":1} | ping {\"n\":2} | ping {\"n\":3}",
      "minimize ok null",
      "toggle_maximize ok null",
      "is_maximized boolean",
      "start_dragging ok null",
      "set_title error Command plugin:window|set_title not allowed by ACL",
      "maximize error Command plugin:window|maximize not allowed by ACL",
      "unmaximize error Command plugin:window|unmaximize not allowed by ACL",
      "hide error Command plugin:window|hide not allowed by ACL",
      "show error Command plugin:window|show not allowed by ACL",
      "scan ok",
      "Scan error Command Scan not found",
      "bytes error invalid args `show` for command `set_show_titles`: command set_show_titles "
      "expected a value for key show but the IPC call used a bytes payload",
      "still kestrune:",
  };
  int failures = 0;
  if (status != 0) {
    std::printf("window ended with status %d\n", status);
    ++failures;
  }
  if (!set_up_before_calls) {
    std::printf("a call came before set-up\n");
    ++failures;
  }
  for (size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
    const std::string want = i < expected.size() ? expected[i] : "(nothing)";
    const std::string have = i < got.size() ? got[i] : "(nothing)";
    if (want != have) {
      std::printf("line %zu:\n  want %s\n  got  %s\n", i, want.c_str(), have.c_str());
      ++failures;
    }
  }
  std::printf(failures == 0 ? "window test page: all %zu lines as expected\n" : "%zu lines\n",
              got.size());
  std::fflush(nullptr);
  _exit(failures == 0 ? 0 : 1);
}
