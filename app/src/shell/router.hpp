#pragma once
// The transport-free core of a call: the permission check first, then the
// system's own commands to the command layer and the granted plugin commands
// that this shell carries (events, the app's identity, the window's frame).

#include <functional>

#include "shell/app_context.hpp"
#include "shell/call.hpp"
#include "shell/event_hub.hpp"

namespace kestrune::shell {

// The window's frame, for the front end that has one. Called on the thread
// that delivers the window's calls.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  virtual bool is_maximized() = 0;
};

// Hands a system command to the command layer (invoke_handler with the front
// end's host). True when the name is one of its commands: it then owns the
// call. False: the call is untouched and the router answers "Command {name}
// not found".
using SystemInvoke = std::function<bool(commands::Call&& call)>;

class CallRouter {
 public:
  CallRouter(const AppContext& context, EventHub& hub, SystemInvoke invoke,
             WindowControl* window = nullptr)
      : context_(context), hub_(hub), invoke_(std::move(invoke)), window_(window) {}

  void route(PageCall call);

 private:
  void route_plugin(PageCall& call, std::string_view plugin, std::string_view command);
  void route_event(PageCall& call, std::string_view command);
  bool route_window(commands::Reply& reply, std::string_view command);

  const AppContext& context_;
  EventHub& hub_;
  SystemInvoke invoke_;
  WindowControl* window_;
};

}  // namespace kestrune::shell
