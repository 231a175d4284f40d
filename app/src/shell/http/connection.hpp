#pragma once
// One connection of the loopback server: requests read one at a time under
// deadlines and answered in order. A request is judged on its head; one
// refused there is answered and the connection closed, its body never read.

// Asio 1.74 uses std::exchange without including <utility> itself.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http/body_budget.hpp"
#include "shell/http/server_state.hpp"

namespace kestrune::shell::http {

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerState& server, boost::asio::ip::tcp::socket socket);

  // `at`: its place on the server's list of connections.
  void start(ServerState::Connections::iterator at);
  // On the loop. The server lets go of the connection; what still holds it
  // (a handler being run) finishes with a closed socket.
  void close();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Status = boost::beast::http::status;
  // What a request that passed its head asks for.
  enum class Route { Redirect, Events, Call, Asset };

  void arm(std::chrono::steady_clock::duration within);
  void read_head();
  void take_head();
  void read_more(void (Connection::*next)());
  void on_head(std::string_view head);
  void ask_for_body();
  void read_body();
  void fail_read(boost::beast::error_code ec);
  void refuse(Status status);
  void linger();
  void discard();
  // The refusal a head earns, if any; route_ says what one that passed
  // asks for.
  std::optional<Status> judge(const boost::beast::http::request_header<>& head);
  std::optional<Status> judge_access(const boost::beast::http::request_header<>& head);
  void on_request();
  void trust();
  void redirect(const Request& req, bool keep);
  void asset(const Request& req, bool keep);
  void ipc(Request req, bool keep);
  void events(const Request& req);
  void leave();
  void respond(Status status, unsigned version, bool keep, std::string body, std::string_view type);
  void send(Response res, std::string body, std::string_view type);

  ServerState& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // Each chunk takes its share of the budget as its line arrives, before its
  // bytes are read.
  std::function<void(uint64_t, boost::beast::string_view, boost::beast::error_code&)> on_chunk_;
  std::shared_ptr<BodyShare> share_;
  bool over_budget_ = false;
  bool head_only_ = false;
  bool linger_ = false;
  size_t scanned_ = 0;
  Route route_ = Route::Asset;
  std::string cookie_;
  bool closed_ = false;
  std::optional<ServerState::Connections::iterator> place_;
  std::optional<ServerState::Strangers::iterator> stranger_at_;
};

}  // namespace kestrune::shell::http
