#pragma once
// The window front end: one GTK window with a WebKit view that shows the page
// from our own scheme, kestrune://app/.
//
// The page calls with
//   window.webkit.messageHandlers.kestrune.postMessage({cmd: NAME, args: ARGS})
// whose promise resolves to {"ok": RESULT} or {"error": TEXT}; ARGS is any JSON
// value. A byte payload is sent as {cmd: NAME, bytes: [0..255, ...]} (typed
// arrays do not cross from the page's process). Listening is the
// same plugin:event|listen call as over HTTP; an event arrives as
//   window.__kestrune_event__(NAME, PAYLOAD)
// called on the window's thread, in the order of emission.

#include <functional>
#include <memory>

#include "shell/app_context.hpp"
#include "shell/router.hpp"
#include "shell/shell_host.hpp"

namespace kestrune::shell::window {

// Set-up gets the host and the switch that turns the window's frame off (false
// when the window refused).
using SetUp = std::function<void(std::shared_ptr<ShellHost> host, std::function<bool()> frameless)>;
using MakeInvoke = std::function<SystemInvoke(std::shared_ptr<ShellHost> host)>;

// Opens the window, runs `set_up` before the page loads, and runs the loop
// until the window closes, SIGINT or SIGTERM, or a command asks to exit.
// Gives the exit status: 0, or 1 with one line on stderr when there is no
// display to open a window on.
int run_window(const AppContext& context, const SetUp& set_up, const MakeInvoke& make_invoke);

// The line written when there is no display.
inline constexpr const char* kNoDisplayText =
    "无法打开窗口：没有可用的图形显示（请设置 DISPLAY，或用 kestrune --serve 在浏览器里打开）\n";

}  // namespace kestrune::shell::window
