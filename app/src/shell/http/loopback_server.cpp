#include "shell/http/loopback_server.hpp"

// One event loop on one thread (Boost.Beast over Asio) serves every
// connection: a slow or silent client costs a socket, never a thread. Calls
// go to the command layer, which answers from its own pool; the answer comes
// back to the loop to be written.

#include <boost/asio.hpp>
#include <chrono>

#include "shell/http/connection.hpp"
#include "shell/http/server_state.hpp"

namespace kestrune::shell::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LoopbackServer::Impl : ServerState {
  using ServerState::ServerState;

  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  bool bound = false;

  void accept();
};

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) return;
      // A connection that went before it was taken is no reason to wait.
      if (ec != asio::error::no_descriptors) return accept();
      // Out of descriptors: the longest-waiting stranger gives up its own,
      // and the next try waits a moment rather than spin on the loop.
      drop_oldest_stranger();
      accept_retry.expires_after(std::chrono::milliseconds(10));
      accept_retry.async_wait([this](boost::system::error_code wait) {
        if (!wait) accept();
      });
      return;
    }
    // A response written in two pieces must not wait for the client's
    // delayed ACK of the first.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(connection);
    connection->start(std::prev(connections.end()));
    accept();
  });
}

LoopbackServer::LoopbackServer(const AppContext& context, EventHub& hub, CallRouter& router,
                               std::string token)
    : impl_(std::make_unique<Impl>(context, hub, router, std::move(token))) {}

LoopbackServer::~LoopbackServer() {
  stop();
}

model::Result<uint16_t> LoopbackServer::bind(uint16_t port) {
  const auto refused = [port] {
    return std::unexpected(
        model::CoreError::text(port == 0 ? std::string("无法在 127.0.0.1 上监听")
                                         : "无法在 127.0.0.1:" + std::to_string(port) + " 上监听"));
  };
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(at.protocol(), ec);
  if (ec) return refused();
  // Without SO_REUSEPORT: a port that another program listens on must fail
  // our bind, not be shared with it.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl_->acceptor.bind(at, ec);
  if (ec) return refused();
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return refused();
  impl_->port = impl_->acceptor.local_endpoint(ec).port();
  if (ec) return refused();
  impl_->bound = true;
  return impl_->port;
}

std::string LoopbackServer::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void LoopbackServer::serve() {
  if (!impl_->bound || impl_->stopping) return;
  impl_->accept();
  impl_->io.run();
}

void LoopbackServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  // On the loop, which alone touches the connections; then the loop ends.
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->close_all();
    impl->io.stop();
  });
  // A loop that never ran (bind failed, or serve() not called) is ended here.
  if (impl_->io.stopped() || !impl_->bound) impl_->io.stop();
}

}  // namespace kestrune::shell::http
