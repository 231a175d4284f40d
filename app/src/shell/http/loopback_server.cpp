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
// the second; an idle kept-alive connection ends after the first. Every write
// must be taken by the client within the third, or the connection goes with
// what it left queued.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kBodyDeadline = std::chrono::seconds(120);
constexpr auto kWriteDeadline = std::chrono::seconds(10);
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The page's largest upload is an export's text; nothing needs more.
constexpr uint64_t kBodyLimit = uint64_t{64} << 20;
// The bodies held at once, across every connection: two of the largest, or
// any number of the page's usual calls.
constexpr uint64_t kBodyBudget = uint64_t{128} << 20;
constexpr uint32_t kHeadLimit = 64 * 1024;
// What one connection may have read and not yet parsed: a head, or the line
// of a chunk.
constexpr size_t kReadBufferLimit = 2 * kHeadLimit;
// Connections waiting for a complete head without having shown the cookie;
// past this the one that has waited longest goes. A waiting socket costs a
// descriptor and a few KB, and a real client's head arrives at once, so only
// a flood of that size that is newer than it can push it out.
constexpr size_t kMaxStrangers = 1024;
// Event streams of one cookie; past this the oldest is closed.
constexpr size_t kMaxStreamsPerCookie = 8;

// How a call's body is to be read: the media type alone decides, case aside,
// with parameters (charset) allowed after it.
enum class BodyKind { Json, Bytes, Refused };

// `text` is `lower` (written in lower case), case aside.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

// `text` without the spaces and tabs around it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

BodyKind body_kind(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  auto is = [&](std::string_view want) { return equals_ignoring_case(trim_blanks(type), want); };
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

// Where a request head ends in what has arrived: the size of the head with
// its empty line, none while it is still coming, or Malformed for a line that
// ends in a bare LF (which a server and a proxy could read differently).
struct HeadEnd {
  enum Kind { Incomplete, Complete, Malformed } kind = Incomplete;
  size_t size = 0;
};

HeadEnd find_head_end(std::string_view bytes, size_t from) {
  for (size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return {HeadEnd::Malformed, 0};
    if (at >= 3 && bytes.substr(at - 3, 4) == "\r\n\r\n") return {HeadEnd::Complete, at + 1};
  }
  return {};
}

// A header line that goes on over the next (obs-fold): a line break followed
// by a space or a tab before the empty line that ends the head.
bool has_folded_line(std::string_view head) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();
       at = head.find("\r\n", at + 2)) {
    if (head[at + 2] == ' ' || head[at + 2] == '\t') return true;
  }
  return false;
}

// Transfer-Encoding as a request may use it: absent, or on HTTP/1.1 the one
// coding "chunked" and nothing else. Any other list leaves the body's end to
// guessing, which is how one request hides another.
bool transfer_coding_allowed(const std::vector<std::string_view>& values, unsigned version) {
  if (values.empty()) return true;
  if (version < 11) return false;
  size_t codings = 0;
  bool chunked = false;
  for (std::string_view value : values) {
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view coding = trim_blanks(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      ++codings;
      chunked = equals_ignoring_case(coding, "chunked");
    }
  }
  return codings == 1 && chunked;
}

// What a chunked body left unparsed is the start of a chunk line or of the
// trailer; a bare LF in it ends no line for the parser, which would wait
// forever for the CR.
bool has_bare_lf(std::string_view pending) {
  for (size_t at = pending.find('\n'); at != std::string_view::npos;
       at = pending.find('\n', at + 1)) {
    if (at == 0 || pending[at - 1] != '\r') return true;
  }
  return false;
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

// The bytes of request bodies held at once. A body takes its share before it
// is read (its length, or each chunk's size as the chunk line arrives) and
// gives it back when its call has been answered, on whichever thread that is.
class BodyBudget {
 public:
  explicit BodyBudget(uint64_t total) : total_(total) {}
  bool take(uint64_t n) {
    uint64_t held = held_.load();
    do {
      if (n > total_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + n));
    return true;
  }
  void give(uint64_t n) { held_ -= n; }

 private:
  const uint64_t total_;
  std::atomic<uint64_t> held_{0};
};

// One request's share of the budget, given back when the last holder lets go.
class BodyShare {
 public:
  explicit BodyShare(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  ~BodyShare() { budget_->give(held_); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  bool grow(uint64_t n) {
    if (!budget_->take(n)) return false;
    held_ += n;
    return true;
  }

 private:
  std::shared_ptr<BodyBudget> budget_;
  uint64_t held_ = 0;
};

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
  asio::steady_timer accept_retry{io};
  uint16_t port = 0;
  bool bound = false;
  std::atomic<bool> stopping{false};
  std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(kBodyBudget);

  // Touched on the loop's thread only.
  using Strangers = std::list<std::weak_ptr<Session>>;
  Strangers strangers;
  // Every open connection, held here so that one waiting for an answer lives.
  using Sessions = std::list<std::shared_ptr<Session>>;
  Sessions sessions;
  std::map<std::string, std::deque<std::weak_ptr<Stream>>> streams;

  Impl(const AppContext& c, EventHub& h, CallRouter& r, std::string t)
      : context(c), hub(h), router(r), token(t.empty() ? generate_token() : std::move(t)) {}

  void accept();
  Strangers::iterator admit_stranger(const std::shared_ptr<Session>& s);
  void drop_oldest_stranger();
  void add_stream(const std::string& cookie, const std::shared_ptr<Stream>& stream);
  void close_all();
};

// One open /events stream. The hub delivers on any thread; the frames are
// written on the loop, each within the write deadline.
class LoopbackServer::Impl::Stream final : public PageSink,
                                           public std::enable_shared_from_this<Stream> {
 public:
  Stream(Impl& server, tcp::socket socket)
      : server_(server),
        loop_(server.loop),
        socket_(std::move(socket)),
        timer_(server.io),
        write_timer_(server.io) {}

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

  // On the loop. Frames not yet written go at once; the one being written
  // goes when its write ends.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    write_timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (pending_.size() > 1) pending_.erase(std::next(pending_.begin()), pending_.end());
    if (!writing_) pending_.clear();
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
      pending_.clear();
      return;
    }
    writing_ = true;
    write_timer_.expires_after(kWriteDeadline);
    write_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
    asio::async_write(socket_, asio::buffer(pending_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->write_timer_.cancel();
                        self->pending_.pop_front();
                        if (ec) {
                          self->writing_ = false;
                          return self->close();
                        }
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
  asio::steady_timer write_timer_;
  std::deque<std::string> pending_;
  bool writing_ = false;
  bool closed_ = false;
  PageId page_ = 0;
};

// One connection: requests read one at a time under deadlines, answered in
// order. A request is judged on its head; one refused there is answered and
// the connection closed, its body never read.
class LoopbackServer::Impl::Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io), buffer_(kReadBufferLimit) {}

  void start(Sessions::iterator at) {
    place_ = at;
    stranger_at_ = server_.admit_stranger(shared_from_this());
    read_head();
  }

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

 private:
  // What a request that passed its head asks for.
  enum class Route { Redirect, Events, Call, Asset };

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
    parser_->on_chunk_header(on_chunk_);
    share_ = std::make_shared<BodyShare>(server_.budget);
    over_budget_ = false;
    head_only_ = false;
    scanned_ = 0;
    arm(kHeadDeadline);
    take_head();
  }

  // The head is gathered whole before the parser sees it, so that its raw
  // lines can be judged (a pipelined one may be here already).
  void take_head() {
    const std::string_view got(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const HeadEnd end = find_head_end(got, scanned_ > 3 ? scanned_ - 3 : 0);
    scanned_ = got.size();
    if (end.kind == HeadEnd::Malformed) return refuse(bhttp::status::bad_request);
    if (end.kind == HeadEnd::Complete) return on_head(got.substr(0, end.size));
    if (got.size() >= kHeadLimit) return refuse(bhttp::status::bad_request);
    read_more(&Session::take_head);
  }

  // More bytes into the buffer, then `next`; a full buffer is a line too long.
  void read_more(void (Session::*next)()) {
    const size_t room = beast::read_size(buffer_, 65536);
    if (room == 0) return refuse(bhttp::status::bad_request);
    socket_.async_read_some(buffer_.prepare(room),
                            [self = shared_from_this(), next](beast::error_code ec, size_t n) {
                              if (self->closed_) return;
                              self->buffer_.commit(n);
                              if (ec) return self->fail_read(ec);
                              ((*self).*next)();
                            });
  }

  void on_head(std::string_view head) {
    if (has_folded_line(head)) return refuse(bhttp::status::bad_request);
    beast::error_code ec;
    const size_t used = parser_->put(asio::buffer(head.data(), head.size()), ec);
    buffer_.consume(used);
    if (!ec && !parser_->is_header_done()) ec = bhttp::error::bad_version;
    if (ec) return fail_read(ec);
    const auto route = judge(parser_->get());
    if (!route) return;
    route_ = *route;
    if (parser_->is_done()) return on_request();
    if (auto length = parser_->content_length(); length && !share_->grow(*length))
      return refuse(bhttp::status::service_unavailable);
    arm(kBodyDeadline);
    parser_->eager(true);
    if (!beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) return read_body();
    // A client that waits to be asked for its body is asked now that its
    // head passed, under the write deadline like any answer.
    auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                      parser_->get().version());
    bhttp::async_write(socket_, *go_on,
                       [self = shared_from_this(), go_on](beast::error_code ec, size_t) {
                         if (self->closed_) return;
                         if (ec) return self->close();
                         self->read_body();
                       });
  }

  // The parser takes what it can; what it leaves is the start of a line it
  // cannot end yet, which must not hold a bare LF.
  void read_body() {
    if (closed_) return;
    if (buffer_.size() > 0) {
      beast::error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (over_budget_) return refuse(bhttp::status::service_unavailable);
      if (ec && ec != bhttp::error::need_more) return fail_read(ec);
      if (parser_->is_done()) return on_request();
      const std::string_view pending(static_cast<const char*>(buffer_.data().data()),
                                     buffer_.size());
      if (parser_->chunked() && has_bare_lf(pending)) return refuse(bhttp::status::bad_request);
    }
    read_more(&Session::read_body);
  }

  void fail_read(beast::error_code ec) {
    // A closed or timed-out connection just ends; a malformed one is told.
    if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset || !socket_.is_open())
      return close();
    refuse(ec == bhttp::error::body_limit ? bhttp::status::payload_too_large
                                          : bhttp::status::bad_request);
  }

  // A request that gets no further: told why, and the connection ends with
  // whatever it still meant to send unread.
  void refuse(bhttp::status status) {
    const bool forbidden = status == bhttp::status::forbidden;
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    std::string body = forbidden                                      ? std::string(kRefusedText)
                       : status == bhttp::status::method_not_allowed  ? std::string()
                       : status == bhttp::status::service_unavailable ? std::string("busy")
                                                                      : std::string("bad request");
    respond(status, version, false, std::move(body), kPlain);
  }

  // Form, Host and target first, then the token or the cookie, then the
  // method: nothing of a request refused here is read further or run.
  std::optional<Route> judge(const bhttp::request_header<>& head) {
    std::vector<std::string_view> codings;
    for (auto [it, end] = head.equal_range(bhttp::field::transfer_encoding); it != end; ++it)
      codings.emplace_back(it->value().data(), it->value().size());
    // One Host, and a target that is a path: a second Host or an absolute
    // form could name another server than the one checked.
    if (!transfer_coding_allowed(codings, head.version()) || head.count(bhttp::field::host) != 1 ||
        !head.target().starts_with('/')) {
      refuse(bhttp::status::bad_request);
      return std::nullopt;
    }
    const std::string_view host(head[bhttp::field::host].data(), head[bhttp::field::host].size());
    if (!host_form(host)) {
      refuse(bhttp::status::bad_request);
      return std::nullopt;
    }
    if (!host_allowed(host, server_.port)) {
      refuse(bhttp::status::forbidden);
      return std::nullopt;
    }
    const std::string_view target(head.target().data(), head.target().size());
    if (auto given = query_param(target, "token")) {
      if (!constant_time_equal(*given, server_.token)) {
        refuse(bhttp::status::forbidden);
        return std::nullopt;
      }
      trust();
      return Route::Redirect;
    }
    std::vector<std::string> cookies;
    for (auto [it, end] = head.equal_range(bhttp::field::cookie); it != end; ++it)
      cookies.emplace_back(it->value());
    cookie_ = find_cookie(cookies, cookie_name(server_.port)).value_or(std::string());
    if (cookie_.empty() || !constant_time_equal(cookie_, server_.token)) {
      refuse(bhttp::status::forbidden);
      return std::nullopt;
    }
    trust();
    const std::string_view path = target_path(target);
    if (head.method() == bhttp::verb::get && path == "/events") return Route::Events;
    if (head.method() == bhttp::verb::post && path.starts_with("/ipc/")) return Route::Call;
    if (head.method() == bhttp::verb::get) return Route::Asset;
    if (head.method() == bhttp::verb::head) {
      head_only_ = true;
      return Route::Asset;
    }
    refuse(bhttp::status::method_not_allowed);
    return std::nullopt;
  }

  void on_request() {
    timer_.cancel();
    Request req = parser_->release();
    const bool keep = req.keep_alive();
    switch (route_) {
      case Route::Redirect:
        return redirect(req, keep);
      case Route::Events:
        return events(req, cookie_);
      case Route::Call:
        return ipc(std::move(req), keep);
      case Route::Asset:
        return asset(req, keep);
    }
  }

  // The connection is no stranger once it showed the token or the cookie.
  void trust() {
    if (stranger_at_) server_.strangers.erase(*stranger_at_);
    stranger_at_.reset();
  }

  // The token leaves the address bar (and the history) at once.
  void redirect(const Request& req, bool keep) {
    Response res{bhttp::status::see_other, req.version()};
    res.keep_alive(keep);
    const std::string_view path =
        target_path(std::string_view(req.target().data(), req.target().size()));
    res.set(bhttp::field::location, path.empty() ? std::string("/") : std::string(path));
    res.set(bhttp::field::set_cookie, token_cookie(server_.port, server_.token));
    send(std::move(res), "", "");
  }

  void asset(const Request& req, bool keep) {
    const std::string_view target(req.target().data(), req.target().size());
    auto found = server_.context.assets.lookup(target_path(target));
    if (!found)
      return respond(bhttp::status::not_found, req.version(), keep, found.error().display(),
                     kPlain);
    respond(bhttp::status::ok, req.version(), keep, std::move(found->bytes), found->mime);
  }

  void ipc(Request req, bool keep) {
    const std::string_view target(req.target().data(), req.target().size());
    std::string name = percent_decode(target_path(target).substr(5));  // after "/ipc/"
    const std::string host(req[bhttp::field::host]);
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
    // The answer may come after the connection went; then it is dropped. The
    // body's share of the budget goes back with the answer.
    auto answer = [weak = weak_from_this(), version, keep, share = std::move(share_)](
                      bhttp::status status, std::string body) {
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

  // Off the server's lists of connections and of strangers.
  void leave() {
    trust();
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
    // HEAD is told the length GET would send, and gets no body.
    if (head_only_) res.body().clear();
    auto shared = std::make_shared<Response>(std::move(res));
    arm(kWriteDeadline);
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
  // Each chunk takes its share of the budget as its line arrives, before its
  // bytes are read.
  std::function<void(uint64_t, beast::string_view, beast::error_code&)> on_chunk_ =
      [this](uint64_t size, beast::string_view, beast::error_code& ec) {
        if (share_->grow(size)) return;
        over_budget_ = true;
        ec = asio::error::no_buffer_space;
      };
  std::shared_ptr<BodyShare> share_;
  bool over_budget_ = false;
  bool head_only_ = false;
  size_t scanned_ = 0;
  Route route_ = Route::Asset;
  std::string cookie_;
  bool closed_ = false;
  std::optional<Sessions::iterator> place_;
  std::optional<Strangers::iterator> stranger_at_;
};

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) return;
      // Out of descriptors: the longest-waiting stranger gives up its own,
      // and the next try waits a moment rather than spin on the loop.
      if (ec == asio::error::no_descriptors) drop_oldest_stranger();
      accept_retry.expires_after(std::chrono::milliseconds(10));
      accept_retry.async_wait([this](beast::error_code wait) {
        if (!wait) accept();
      });
      return;
    }
    // A response written in two pieces must not wait for the client's
    // delayed ACK of the first.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    sessions.push_back(session);
    session->start(std::prev(sessions.end()));
    accept();
  });
}

// A connection is a stranger while it waits for a head and has not shown the
// cookie on this connection. Past the cap the one that has waited longest
// makes room, so a crowd of silent or slow connections cannot keep the page
// out, and a real client, whose head comes at once, is rarely the oldest.
LoopbackServer::Impl::Strangers::iterator LoopbackServer::Impl::admit_stranger(
    const std::shared_ptr<Session>& s) {
  while (strangers.size() >= kMaxStrangers) drop_oldest_stranger();
  return strangers.insert(strangers.end(), s);
}

void LoopbackServer::Impl::drop_oldest_stranger() {
  if (strangers.empty()) return;
  // Closing takes it off the list.
  if (auto oldest = strangers.front().lock())
    oldest->close();
  else
    strangers.pop_front();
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
