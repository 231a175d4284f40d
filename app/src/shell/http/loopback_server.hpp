#pragma once
// `kestrune --serve`: the page in a browser, over HTTP on 127.0.0.1 only.
//
//   GET  /anything        the page's files (the embedded table's lookup)
//   POST /ipc/NAME        one call (NAME percent-encoded); a JSON body is the
//                         arguments, any other type a byte payload; 200 with
//                         the result's JSON, 500 with the error text as a JSON
//                         string. X-Kestrune-Page names the calling page.
//   GET  /events          the page's events: `ready` {"page":ID} first, then
//                         `event: NAME` / `data: JSON` for the names it listens
//                         to (plugin:event|listen), a comment every 15 s.
//
// Every request must name our address in Host and carry the launch token in
// the cookie kestrune-PORT; the first brings it as ?token= and is redirected
// to its path without it. A call counts as from a local page only when its
// Origin is our own address; anything else fails the permission check.

#include <cstdint>
#include <memory>
#include <string>

#include "model/error.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"

namespace kestrune::shell::http {

class LoopbackServer {
 public:
  // `token` empty: a fresh random one.
  LoopbackServer(const AppContext& context, EventHub& hub, CallRouter& router,
                 std::string token = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and gives the port bound.
  model::Result<uint16_t> bind(uint16_t port);
  // The address with the token, to be opened once in the browser.
  std::string launch_url() const;
  // Serves until stop(); returns at once when bind() failed.
  void serve();
  // Ends serve(): open event streams end, calls being answered finish.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::shell::http
