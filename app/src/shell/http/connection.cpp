#include "shell/http/connection.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "commands/arguments.hpp"
#include "json/write.hpp"
#include "shell/asset_table.hpp"
#include "shell/http/access.hpp"
#include "shell/http/event_stream.hpp"
#include "shell/http/limits.hpp"
#include "shell/http/request_text.hpp"
#include "shell/http/security_headers.hpp"

namespace kestrune::shell::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kPlain = "text/plain; charset=utf-8";

std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

}  // namespace

Connection::Connection(ServerState& server, tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      timer_(server.io),
      buffer_(kReadBufferLimit),
      on_chunk_([this](uint64_t size, beast::string_view, beast::error_code& ec) {
        if (!share_->grow(size)) {
          over_budget_ = true;
          ec = asio::error::no_buffer_space;
          return;
        }
        // Room for the chunk, doubling but never past the limit: the
        // string's own growth would leave a body near the limit holding
        // nearly twice it while it moves.
        std::string& body = parser_->get().body();
        const uint64_t need = body.size() + size;
        if (need > body.capacity())
          body.reserve(
              std::min<uint64_t>(kBodyLimit, std::max<uint64_t>(need, 2 * body.capacity())));
      }) {}

void Connection::start(ServerState::Connections::iterator at) {
  place_ = at;
  stranger_at_ = server_.admit_stranger(shared_from_this());
  read_head();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  leave();
}

void Connection::arm(std::chrono::steady_clock::duration within) {
  timer_.expires_after(within);
  timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->close();
  });
}

void Connection::read_head() {
  if (closed_) return;
  parser_.emplace();
  parser_->header_limit(kHeadLimit);
  parser_->body_limit(kBodyLimit);
  parser_->on_chunk_header(on_chunk_);
  share_ = std::make_shared<BodyShare>(server_.budget);
  over_budget_ = false;
  head_only_ = false;
  linger_ = false;
  scanned_ = 0;
  arm(kHeadDeadline);
  take_head();
}

// The head is gathered whole before the parser sees it, so that its raw
// lines can be judged (a pipelined one may be here already).
void Connection::take_head() {
  const std::string_view got(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  const HeadEnd end = find_head_end(got, scanned_ > 3 ? scanned_ - 3 : 0);
  scanned_ = got.size();
  if (end.kind == HeadEnd::Malformed) return refuse(Status::bad_request);
  if (end.kind == HeadEnd::Complete) return on_head(got.substr(0, end.size));
  if (got.size() >= kHeadLimit) return refuse(Status::bad_request);
  read_more(&Connection::take_head);
}

// More bytes into the buffer, then `next`; a full buffer is a line too long.
void Connection::read_more(void (Connection::*next)()) {
  const size_t room = beast::read_size(buffer_, 65536);
  if (room == 0) return refuse(Status::bad_request);
  socket_.async_read_some(buffer_.prepare(room),
                          [self = shared_from_this(), next](beast::error_code ec, size_t n) {
                            if (self->closed_) return;
                            self->buffer_.commit(n);
                            if (ec) return self->fail_read(ec);
                            ((*self).*next)();
                          });
}

void Connection::on_head(std::string_view head) {
  if (has_folded_line(head)) return refuse(Status::bad_request);
  beast::error_code ec;
  buffer_.consume(parser_->put(asio::buffer(head.data(), head.size()), ec));
  if (!ec && !parser_->is_header_done()) ec = bhttp::error::bad_version;
  if (ec) return fail_read(ec);
  if (auto refusal = judge(parser_->get())) return refuse(*refusal);
  if (parser_->is_done()) return on_request();
  if (auto length = parser_->content_length(); length && !share_->grow(*length))
    return refuse(Status::service_unavailable);
  parser_->eager(true);
  if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) return ask_for_body();
  arm(kBodyDeadline);
  read_body();
}

// A client that waits to be asked for its body is asked once its head
// passed, under the write deadline like any answer.
void Connection::ask_for_body() {
  auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(Status::continue_,
                                                                    parser_->get().version());
  arm(kWriteDeadline);
  bhttp::async_write(socket_, *go_on,
                     [self = shared_from_this(), go_on](beast::error_code ec, size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close();
                       self->arm(kBodyDeadline);
                       self->read_body();
                     });
}

// The parser takes what it can; what it leaves is the start of a line it
// cannot end yet, which must not hold a bare LF.
void Connection::read_body() {
  if (closed_) return;
  if (buffer_.size() > 0) {
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (over_budget_) return refuse(Status::service_unavailable);
    if (ec && ec != bhttp::error::need_more) return fail_read(ec);
    if (parser_->is_done()) return on_request();
    const std::string_view pending(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (parser_->chunked() && has_bare_lf(pending)) return refuse(Status::bad_request);
  }
  read_more(&Connection::read_body);
}

void Connection::fail_read(beast::error_code ec) {
  // A closed or timed-out connection just ends; a malformed one is told.
  if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
      ec == asio::error::eof || ec == asio::error::connection_reset || !socket_.is_open())
    return close();
  refuse(ec == bhttp::error::body_limit ? Status::payload_too_large : Status::bad_request);
}

// A request that gets no further: told why, and the connection ends with
// whatever it still meant to send unread.
void Connection::refuse(Status status) {
  const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
  std::string body = status == Status::forbidden             ? std::string(kRefusedText)
                     : status == Status::method_not_allowed  ? std::string()
                     : status == Status::service_unavailable ? std::string("busy")
                                                             : std::string("bad request");
  // A client that showed the cookie is our page, which should read why
  // rather than lose the answer to a reset; a stranger is not waited for.
  linger_ = !stranger_at_;
  respond(status, version, false, std::move(body), kPlain);
}

// After a refusal the page's client may still be sending: the answer is
// followed by our end of the stream, and what still comes is dropped unread
// for a moment, so that closing does not reset the answer away.
void Connection::linger() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  arm(kLinger);
  discard();
}

void Connection::discard() {
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (self->closed_) return;
                            if (ec) return self->close();
                            self->discard();
                          });
}

// Form first: one Host, and a target that is a path (a second Host or an
// absolute form could name another server than the one checked), and a body
// whose end no one can read otherwise. Then access, then the method. Nothing
// of a request refused here is read further or run.
std::optional<Connection::Status> Connection::judge(const bhttp::request_header<>& head) {
  std::vector<std::string_view> codings;
  for (auto [it, end] = head.equal_range(bhttp::field::transfer_encoding); it != end; ++it)
    codings.push_back(view(it->value()));
  if (!transfer_coding_allowed(codings, head.version()) || head.count(bhttp::field::host) != 1 ||
      !head.target().starts_with('/') || !host_form(view(head[bhttp::field::host])))
    return Status::bad_request;
  if (auto refusal = judge_access(head)) return refusal;
  const std::string_view path = target_path(view(head.target()));
  if (route_ == Route::Redirect) return std::nullopt;
  if (head.method() == bhttp::verb::get && path == "/events") {
    route_ = Route::Events;
  } else if (head.method() == bhttp::verb::post && path.starts_with("/ipc/")) {
    route_ = Route::Call;
  } else if (head.method() == bhttp::verb::get || head.method() == bhttp::verb::head) {
    route_ = Route::Asset;
    head_only_ = head.method() == bhttp::verb::head;
  } else {
    return Status::method_not_allowed;
  }
  return std::nullopt;
}

// Our own address, then the token (which asks for the redirect) or the
// cookie.
std::optional<Connection::Status> Connection::judge_access(const bhttp::request_header<>& head) {
  if (!host_allowed(view(head[bhttp::field::host]), server_.port)) return Status::forbidden;
  route_ = Route::Asset;
  if (auto given = query_param(view(head.target()), "token")) {
    if (!constant_time_equal(*given, server_.token)) return Status::forbidden;
    trust();
    route_ = Route::Redirect;
    return std::nullopt;
  }
  std::vector<std::string> cookies;
  for (auto [it, end] = head.equal_range(bhttp::field::cookie); it != end; ++it)
    cookies.emplace_back(it->value());
  cookie_ = find_cookie(cookies, cookie_name(server_.port)).value_or(std::string());
  if (cookie_.empty() || !constant_time_equal(cookie_, server_.token)) return Status::forbidden;
  trust();
  return std::nullopt;
}

void Connection::on_request() {
  timer_.cancel();
  Request req = parser_->release();
  const bool keep = req.keep_alive();
  switch (route_) {
    case Route::Redirect:
      return redirect(req, keep);
    case Route::Events:
      return events(req);
    case Route::Call:
      return ipc(std::move(req), keep);
    case Route::Asset:
      return asset(req, keep);
  }
}

// The connection is no stranger once it showed the token or the cookie.
void Connection::trust() {
  if (stranger_at_) server_.strangers.erase(*stranger_at_);
  stranger_at_.reset();
}

// The token leaves the address bar (and the history) at once.
void Connection::redirect(const Request& req, bool keep) {
  Response res{Status::see_other, req.version()};
  res.keep_alive(keep);
  const std::string_view path = target_path(view(req.target()));
  res.set(bhttp::field::location, path.empty() ? std::string("/") : std::string(path));
  res.set(bhttp::field::set_cookie, token_cookie(server_.port, server_.token));
  send(std::move(res), "", "");
}

void Connection::asset(const Request& req, bool keep) {
  auto found = server_.context.assets.lookup(target_path(view(req.target())));
  if (!found)
    return respond(Status::not_found, req.version(), keep, found.error().display(), kPlain);
  respond(Status::ok, req.version(), keep, std::move(found->bytes), found->mime);
}

void Connection::ipc(Request req, bool keep) {
  std::string name = percent_decode(target_path(view(req.target())).substr(5));  // after "/ipc/"
  const std::string host(req[bhttp::field::host]);
  const bool local =
      req.count(bhttp::field::origin) == 1 && view(req[bhttp::field::origin]) == "http://" + host;
  PageId page = 0;
  if (auto it = req.find("X-Kestrune-Page"); it != req.end()) {
    const std::string text(it->value());
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (!text.empty() && end != nullptr && *end == '\0') page = value;
  }
  const unsigned version = req.version();
  // The answer may come after the connection went; then it is dropped. The
  // body's share of the budget goes back with the answer.
  auto answer = [weak = weak_from_this(), version, keep, share = std::move(share_)](
                    Status status, std::string body) {
    if (auto self = weak.lock())
      self->respond(status, version, keep, std::move(body), "application/json");
  };
  const BodyKind kind = body_kind(view(req[bhttp::field::content_type]));
  if (kind == BodyKind::Refused)
    return respond(Status::bad_request, version, keep, "bad request", kPlain);
  if (kind == BodyKind::Json) {
    // A body that is not JSON lacks no key: it is named for what it is.
    if (auto fault = commands::arguments_json_fault(name, req.body()))
      return answer(Status::internal_server_error, json::dump(json::Json(*fault)));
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
        answer(Status::ok, std::move(*a));
      else
        answer(Status::internal_server_error, json::dump(json::Json(a.error())));
    });
  });
  server_.router.route(
      PageCall{server_.context.main_window().label, local, page,
               commands::Call{std::move(name), std::move(arguments), std::move(reply)}});
}

void Connection::events(const Request& req) {
  if (server_.stopping)
    return respond(Status::service_unavailable, req.version(), false, "", kPlain);
  // The connection becomes the stream; this one ends without closing it.
  closed_ = true;
  timer_.cancel();
  leave();
  auto stream = std::make_shared<Stream>(server_.hub, server_.loop, std::move(socket_));
  server_.add_stream(cookie_, stream);
  stream->start(server_.hub.open_page(stream));
}

// Off the server's lists of connections and of strangers.
void Connection::leave() {
  trust();
  if (place_) server_.connections.erase(*place_);
  place_.reset();
}

void Connection::respond(Status status, unsigned version, bool keep, std::string body,
                         std::string_view type) {
  Response res{status, version};
  res.keep_alive(keep);
  send(std::move(res), std::move(body), type);
}

void Connection::send(Response res, std::string body, std::string_view type) {
  if (closed_) return;
  for (const auto& [name, value] : kSecurityHeaders)
    res.set(beast::string_view(name.data(), name.size()),
            beast::string_view(value.data(), value.size()));
  if (!type.empty())
    res.set(bhttp::field::content_type, beast::string_view(type.data(), type.size()));
  res.body() = std::move(body);
  res.prepare_payload();
  // HEAD is told the length GET would send, and gets no body.
  if (head_only_) res.body().clear();
  auto shared = std::make_shared<Response>(std::move(res));
  arm(kWriteDeadline);
  bhttp::async_write(socket_, *shared,
                     [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       if (shared->keep_alive()) return self->read_head();
                       if (self->linger_) return self->linger();
                       self->close();
                     });
}

}  // namespace kestrune::shell::http
