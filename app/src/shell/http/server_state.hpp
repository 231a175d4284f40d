#pragma once
// What the loopback server's connections share on its loop: the context they
// answer from, the launch token, the body budget, and the lists that bound
// strangers and event streams.

// Asio 1.74 uses std::exchange without including <utility> itself.
// clang-format off
#include <utility>
// clang-format on

#include <atomic>
#include <boost/asio.hpp>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/event_hub.hpp"
#include "shell/http/body_budget.hpp"
#include "shell/router.hpp"

namespace kestrune::shell::http {

class Connection;
class Stream;

struct ServerState {
  ServerState(const AppContext& c, EventHub& h, CallRouter& r, std::string t);

  const AppContext& context;
  EventHub& hub;
  CallRouter& router;
  const std::string token;
  // Shared with the answers and events that come from other threads, which
  // post onto the loop only while it exists.
  std::shared_ptr<boost::asio::io_context> loop;
  boost::asio::io_context& io;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::shared_ptr<BodyBudget> budget;

  // Touched on the loop's thread only.
  using Strangers = std::list<std::weak_ptr<Connection>>;
  Strangers strangers;
  // Every open connection, held here so that one waiting for an answer lives.
  using Connections = std::list<std::shared_ptr<Connection>>;
  Connections connections;
  std::map<std::string, std::deque<std::weak_ptr<Stream>>> streams;

  // A connection is a stranger while it waits for a head and has not shown
  // the cookie on this connection. Past the cap the one that has waited
  // longest makes room, so a crowd of silent or slow connections cannot keep
  // the page out, and a real client, whose head comes at once, is rarely the
  // oldest.
  Strangers::iterator admit_stranger(const std::shared_ptr<Connection>& c);
  void drop_oldest_stranger();
  // Past the cap per cookie, the oldest stream of that cookie is closed.
  void add_stream(const std::string& cookie, const std::shared_ptr<Stream>& stream);
  // Every stream and connection, on the loop.
  void close_all();
};

}  // namespace kestrune::shell::http
