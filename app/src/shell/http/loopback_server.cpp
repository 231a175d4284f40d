#include "shell/http/loopback_server.hpp"

// One event loop on one thread (Boost.Beast over Asio) serves every
// connection: a slow or silent client costs a socket, never a thread. Calls
// go to the command layer, which answers from its own pool; the answer comes
// back to the loop to be written.

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/arguments.hpp"
#include "json/write.hpp"
#include "shell/http/access.hpp"

namespace kestrune::shell::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// The whole head of a request must arrive within this, and its body within
// the second; an idle kept-alive connection ends after the first.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kBodyDeadline = std::chrono::seconds(120);
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The page's largest upload is an export's text; nothing needs more.
constexpr uint64_t kBodyLimit = uint64_t{256} << 20;
constexpr uint32_t kHeadLimit = 64 * 1024;
// Connections that have not yet shown the cookie; past this the oldest goes.
constexpr size_t kMaxStrangers = 64;
// Event streams of one cookie; past this the oldest is closed.
constexpr size_t kMaxStreamsPerCookie = 8;

// How a call's body is to be read: the media type alone decides, case aside,
// with parameters (charset) allowed after it.
enum class BodyKind { Json, Bytes, Refused };

BodyKind body_kind(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  auto is = [&](std::string_view want) {
    std::string_view t = type;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.size() != want.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(t[i])) != want[i]) return false;
    return true;
  };
  if (is("application/json")) return BodyKind::Json;
  // A call without a body type, or with a byte stream, is the bytes payload.
  if (content_type.empty() || is("application/octet-stream")) return BodyKind::Bytes;
  return BodyKind::Refused;
}

// A Host of the host-and-port form: a name or an IPv4 address (letters,
// digits, dots and dashes) or a bracketed IPv6 address, then an optional
// port of digits. Anything else is no host at all.
bool host_form(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    name = {};
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  if (port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !host.empty();
}

// The raw path of a request target, before any decoding.
std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The value of one query parameter, percent-decoded; none when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return percent_decode(eq == std::string_view::npos ? std::string_view()
                                                         : pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string frame_of(const std::string& event, const std::string& json) {
  std::string frame = "event: " + event + "\n";
  // A JSON text written compactly has no line break; one that has is split
  // so that the frame stays intact.
  size_t start = 0;
  while (true) {
    const size_t end = json.find('\n', start);
    frame += "data: " + json.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  frame += "\n";
  return frame;
}

constexpr std::string_view kPlain = "text/plain; charset=utf-8";

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

}  // namespace

struct LoopbackServer::Impl {
  class Session;
  class Stream;

  const AppContext& context;
  EventHub& hub;
  CallRouter& router;
  std::string token;
  // Shared with the answers and events that come from other threads, which
  // post onto the loop only while it exists.
  std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>(1);
  asio::io_context& io = *loop;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  bool bound = false;
  std::atomic<bool> stopping{false};

  // Touched on the loop's thread only.
  std::list<std::weak_ptr<Session>> strangers;
  // Every open connection, held here so that one waiting for an answer lives.
  std::list<std::shared_ptr<Session>> sessions;
  std::map<std::string, std::deque<std::weak_ptr<Stream>>> streams;

  Impl(const AppContext& c, EventHub& h, CallRouter& r, std::string t)
      : context(c), hub(h), router(r), token(t.empty() ? generate_token() : std::move(t)) {}

  void accept();
  void admit_stranger(const std::shared_ptr<Session>& s);
  void add_stream(const std::string& cookie, const std::shared_ptr<Stream>& stream);
  void close_all();
};

// One open /events stream. The hub delivers on any thread; the frames are
// written on the loop.
class LoopbackServer::Impl::Stream final : public PageSink,
                                           public std::enable_shared_from_this<Stream> {
 public:
  Stream(Impl& server, tcp::socket socket)
      : server_(server), loop_(server.loop), socket_(std::move(socket)), timer_(server.io) {}

  void start(PageId page, std::string head) {
    page_ = page;
    queue(std::move(head) + "event: ready\ndata: {\"page\":" + std::to_string(page) + "}\n\n");
    keep_alive();
  }

  void deliver(const std::string& event, const std::string& json) override {
    auto loop = loop_.lock();
    if (!loop) return;
    asio::post(*loop, [self = shared_from_this(), frame = frame_of(event, json)]() mutable {
      self->queue(std::move(frame));
    });
  }

  // On the loop.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    server_.hub.close_page(page_);
  }

 private:
  void queue(std::string bytes) {
    if (closed_) return;
    pending_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next() {
    if (pending_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(pending_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        self->pending_.pop_front();
                        self->write_next();
                      });
  }

  void keep_alive() {
    timer_.expires_after(kKeepAlive);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->queue(": keep-alive\n\n");
      self->keep_alive();
    });
  }

  Impl& server_;
  std::weak_ptr<asio::io_context> loop_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::deque<std::string> pending_;
  bool writing_ = false;
  bool closed_ = false;
  PageId page_ = 0;
};

// One connection: requests read one at a time under deadlines, answered in
// order.
class LoopbackServer::Impl::Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io) {}

  bool trusted() const { return trusted_; }

  void start() { read_head(); }

  // On the loop. The server lets go of the session; what still holds it
  // (a handler being run) finishes with a closed socket.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    leave();
  }

  void placed(std::list<std::shared_ptr<Session>>::iterator at) { place_ = at; }

 private:
  void arm(std::chrono::steady_clock::duration within) {
    timer_.expires_after(within);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
  }

  void read_head() {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(kBodyLimit);
    arm(kHeadDeadline);
    bhttp::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    if (closed_) return;
    if (ec) return fail_read(ec);
    arm(kBodyDeadline);
    // A client that waits to be asked for its body is asked at once.
    const auto& head = parser_->get();
    if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
      bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, head.version()};
      beast::error_code ignored;
      bhttp::write(socket_, go_on, ignored);
    }
    bhttp::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  void fail_read(beast::error_code ec) {
    // A closed or timed-out connection just ends; a malformed one is told.
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset || !socket_.is_open())
      return close();
    respond(ec == bhttp::error::body_limit ? bhttp::status::payload_too_large
                                           : bhttp::status::bad_request,
            11, false, "bad request", kPlain);
  }

  void on_request(beast::error_code ec) {
    if (closed_) return;
    timer_.cancel();
    if (ec) return fail_read(ec);
    Request req = parser_->release();
    handle(std::move(req));
  }

  // Host and target first, then the token or the cookie; nothing else runs
  // for a request refused here.
  void handle(Request req) {
    const bool keep = req.keep_alive();
    auto reply = [&](bhttp::status status, std::string body, std::string_view type) {
      respond(status, req.version(), keep, std::move(body), type);
    };
    // One Host, and a target that is a path: a second Host or an absolute
    // form could name another server than the one checked.
    if (req.count(bhttp::field::host) != 1 || !req.target().starts_with('/'))
      return reply(bhttp::status::bad_request, "bad request", kPlain);
    const std::string host(req[bhttp::field::host]);
    if (!host_form(host)) return reply(bhttp::status::bad_request, "bad request", kPlain);
    if (!host_allowed(host, server_.port))
      return reply(bhttp::status::forbidden, std::string(kRefusedText), kPlain);
    const std::string_view target(req.target().data(), req.target().size());
    if (auto given = query_param(target, "token")) {
      if (!constant_time_equal(*given, server_.token))
        return reply(bhttp::status::forbidden, std::string(kRefusedText), kPlain);
      trust();
      // The token leaves the address bar (and the history) at once.
      Response res{bhttp::status::see_other, req.version()};
      res.keep_alive(keep);
      const std::string_view path = target_path(target);
      res.set(bhttp::field::location, path.empty() ? std::string("/") : std::string(path));
      res.set(bhttp::field::set_cookie, token_cookie(server_.port, server_.token));
      return send(std::move(res), "", "");
    }
    std::vector<std::string> cookies;
    for (auto [it, end] = req.equal_range(bhttp::field::cookie); it != end; ++it)
      cookies.emplace_back(it->value());
    const auto cookie = find_cookie(cookies, cookie_name(server_.port));
    if (!cookie || !constant_time_equal(*cookie, server_.token))
      return reply(bhttp::status::forbidden, std::string(kRefusedText), kPlain);
    trust();

    const std::string_view path = target_path(target);
    if (req.method() == bhttp::verb::get && path == "/events") return events(req, *cookie);
    if (req.method() == bhttp::verb::post && path.starts_with("/ipc/"))
      return ipc(std::move(req), host, keep);
    if (req.method() == bhttp::verb::get || req.method() == bhttp::verb::head)
      return asset(req, keep);
    reply(bhttp::status::method_not_allowed, "", kPlain);
  }

  void trust() { trusted_ = true; }

  void asset(const Request& req, bool keep) {
    const std::string_view target(req.target().data(), req.target().size());
    auto found = server_.context.assets.lookup(target_path(target));
    if (!found)
      return respond(bhttp::status::not_found, req.version(), keep, found.error().display(),
                     kPlain);
    respond(bhttp::status::ok, req.version(), keep, std::move(found->bytes), found->mime);
  }

  void ipc(Request req, const std::string& host, bool keep) {
    const std::string_view target(req.target().data(), req.target().size());
    std::string name = percent_decode(target_path(target).substr(5));  // after "/ipc/"
    const bool local = req.count(bhttp::field::origin) == 1 &&
                       std::string_view(req[bhttp::field::origin]) == "http://" + host;
    PageId page = 0;
    if (auto it = req.find("X-Kestrune-Page"); it != req.end()) {
      const std::string text(it->value());
      char* end = nullptr;
      const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
      if (!text.empty() && end != nullptr && *end == '\0') page = value;
    }
    const unsigned version = req.version();
    // The answer may come after the connection went; then it is dropped.
    auto answer = [weak = weak_from_this(), version, keep](bhttp::status status, std::string body) {
      if (auto self = weak.lock())
        self->respond(status, version, keep, std::move(body), "application/json");
    };
    const BodyKind kind = body_kind(std::string_view(req[bhttp::field::content_type]));
    if (kind == BodyKind::Refused)
      return respond(bhttp::status::bad_request, version, keep, "bad request", kPlain);
    if (kind == BodyKind::Json) {
      // A body that is not JSON lacks no key: it is named for what it is.
      if (auto fault = commands::arguments_json_fault(name, req.body()))
        return answer(bhttp::status::internal_server_error, json::dump(json::Json(*fault)));
    }
    commands::Arguments arguments = kind == BodyKind::Json
                                        ? commands::Arguments::json(std::move(req.body()))
                                        : commands::Arguments::bytes(std::move(req.body()));
    // The command layer may answer on any thread: the answer is written on
    // the loop, and the next request read after it.
    commands::Reply reply([weak = std::weak_ptr(server_.loop), answer](commands::Answer a) {
      auto loop = weak.lock();
      if (!loop) return;  // the server is gone: nobody to answer
      asio::post(*loop, [answer, a = std::move(a)]() mutable {
        if (a)
          answer(bhttp::status::ok, std::move(*a));
        else
          answer(bhttp::status::internal_server_error, json::dump(json::Json(a.error())));
      });
    });
    server_.router.route(
        PageCall{server_.context.main_window().label, local, page,
                 commands::Call{std::move(name), std::move(arguments), std::move(reply)}});
  }

  void events(const Request& req, const std::string& cookie) {
    if (server_.stopping)
      return respond(bhttp::status::service_unavailable, req.version(), false, "", kPlain);
    // The connection becomes the stream; this session ends without closing it.
    closed_ = true;
    timer_.cancel();
    leave();
    auto stream = std::make_shared<Stream>(server_, std::move(socket_));
    server_.add_stream(cookie, stream);
    const PageId page = server_.hub.open_page(stream);
    stream->start(page,
                  "HTTP/1.1 200 OK\r\n"
                  "Content-Type: text/event-stream\r\n"
                  "Cache-Control: no-store\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "X-Accel-Buffering: no\r\n"
                  "Connection: close\r\n\r\n");
  }

  // Off the server's list of connections.
  void leave() {
    if (place_) server_.sessions.erase(*place_);
    place_.reset();
  }

  void respond(bhttp::status status, unsigned version, bool keep, std::string body,
               std::string_view type) {
    Response res{status, version};
    res.keep_alive(keep);
    send(std::move(res), std::move(body), type);
  }

  void send(Response res, std::string body, std::string_view type) {
    if (closed_) return;
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
    res.set(bhttp::field::cache_control, "no-store");
    if (!type.empty())
      res.set(bhttp::field::content_type, beast::string_view(type.data(), type.size()));
    res.body() = std::move(body);
    res.prepare_payload();
    auto shared = std::make_shared<Response>(std::move(res));
    arm(kBodyDeadline);
    bhttp::async_write(socket_, *shared,
                       [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                         if (ec || !shared->keep_alive()) return self->close();
                         self->read_head();
                       });
  }

  Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool trusted_ = false;
  bool closed_ = false;
  std::optional<std::list<std::shared_ptr<Session>>::iterator> place_;
};

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) return;
      return accept();
    }
    // A response written in two pieces must not wait for the client's
    // delayed ACK of the first.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    sessions.push_back(session);
    session->placed(std::prev(sessions.end()));
    admit_stranger(session);
    session->start();
    accept();
  });
}

// A connection counts as a stranger until it shows the cookie; the oldest
// strangers make room for new ones, so that a crowd of silent or slow
// connections cannot keep the page out.
void LoopbackServer::Impl::admit_stranger(const std::shared_ptr<Session>& s) {
  std::erase_if(strangers, [](const std::weak_ptr<Session>& w) {
    auto p = w.lock();
    return !p || p->trusted();
  });
  strangers.push_back(s);
  while (strangers.size() > kMaxStrangers) {
    if (auto oldest = strangers.front().lock()) oldest->close();
    strangers.pop_front();
  }
}

void LoopbackServer::Impl::add_stream(const std::string& cookie,
                                      const std::shared_ptr<Stream>& stream) {
  auto& list = streams[cookie];
  std::erase_if(list, [](const std::weak_ptr<Stream>& w) { return w.expired(); });
  list.push_back(stream);
  while (list.size() > kMaxStreamsPerCookie) {
    if (auto oldest = list.front().lock()) oldest->close();
    list.pop_front();
  }
}

void LoopbackServer::Impl::close_all() {
  beast::error_code ec;
  acceptor.close(ec);
  for (auto& [cookie, list] : streams)
    for (auto& w : list)
      if (auto s = w.lock()) s->close();
  streams.clear();
  // Closing takes each session off the list.
  while (!sessions.empty()) {
    auto s = sessions.front();
    s->close();
    if (!sessions.empty() && sessions.front() == s) sessions.pop_front();
  }
  strangers.clear();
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
  beast::error_code ec;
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
    impl->close_all();
    impl->io.stop();
  });
  // A loop that never ran (bind failed, or serve() not called) is ended here.
  if (impl_->io.stopped() || !impl_->bound) impl_->io.stop();
}

}  // namespace kestrune::shell::http
