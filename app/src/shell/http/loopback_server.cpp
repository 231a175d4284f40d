#include "shell/http/loopback_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "commands/arguments.hpp"
#include "json/write.hpp"
#include "shell/http/access.hpp"
#include "shell/http/thread_queue.hpp"

namespace kestrune::shell::http {

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(15);

// One open /events stream: the hub queues, the connection's thread writes.
class StreamSink : public PageSink {
 public:
  void deliver(const std::string& event, const std::string& json) override {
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
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(frame));
    }
    wake_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
  }

  // Waits for frames (or the keep-alive period); empty with `closed` when done.
  std::string next(bool& closed) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kKeepAlive, [this] { return closed_ || !frames_.empty(); });
    closed = closed_;
    if (closed_) return {};
    if (frames_.empty()) return ": keep-alive\n\n";
    std::string out;
    for (std::string& f : frames_) out += f;
    frames_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> frames_;
  bool closed_ = false;
};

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

// The raw path of a request target, before any decoding.
std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

struct LoopbackServer::Impl {
  const AppContext& context;
  EventHub& hub;
  CallRouter& router;
  std::string token;
  httplib::Server server;
  uint16_t port = 0;
  bool bound = false;

  std::mutex streams_mutex;
  std::vector<std::weak_ptr<StreamSink>> streams;
  std::atomic<bool> stopping{false};

  Impl(const AppContext& c, EventHub& h, CallRouter& r, std::string t)
      : context(c), hub(h), router(r), token(t.empty() ? generate_token() : std::move(t)) {
    server.new_task_queue = [] { return new GrowingQueue(); };
    // Without SO_REUSEPORT (the library's default sets it): a port that
    // another program listens on must fail our bind, not be shared with it.
    // TCP_NODELAY on the listening socket, which accepted sockets inherit:
    // a response written in two pieces must not wait for the client's
    // delayed ACK of the first (40 ms on every kept-alive call).
    server.set_tcp_nodelay(true);
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // The page's largest upload is an export's text; nothing needs more.
    server.set_payload_max_length(size_t{256} << 20);
    server.set_default_headers({{"Referrer-Policy", "no-referrer"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"}});
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return admit(req, res); });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
    server.Post(R"(/ipc/.*)",
                [this](const httplib::Request& req, httplib::Response& res) { ipc(req, res); });
    server.Get(R"(.*)",
               [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }

  static void bad_request(httplib::Response& res) {
    res.status = 400;
    res.set_content("bad request", "text/plain; charset=utf-8");
  }

  static void refuse(httplib::Response& res) {
    res.status = 403;
    res.set_content(std::string(kRefusedText), "text/plain; charset=utf-8");
  }

  // Host, then the token; nothing else runs for a request refused here.
  httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) {
    // One Host, and a target that is a path: a second Host or an absolute
    // form could name another server than the one checked.
    if (req.get_header_value_count("Host") != 1 || !req.target.starts_with('/')) {
      bad_request(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!host_allowed(req.get_header_value("Host"), port)) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_param("token")) {
      if (!constant_time_equal(req.get_param_value("token"), token)) {
        refuse(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      // The token leaves the address bar (and the history) at once.
      res.status = 303;
      const std::string_view path = target_path(req.target);
      res.set_header("Location", path.empty() ? std::string("/") : std::string(path));
      res.set_header("Set-Cookie", token_cookie(port, token));
      return httplib::Server::HandlerResponse::Handled;
    }
    std::vector<std::string> cookies;
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) cookies.push_back(req.get_header_value("Cookie", i));
    const auto cookie = find_cookie(cookies, cookie_name(port));
    if (!cookie || !constant_time_equal(*cookie, token)) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    auto found = context.assets.lookup(target_path(req.target));
    if (!found) {
      res.status = 404;
      res.set_content(found.error().display(), "text/plain; charset=utf-8");
      return;
    }
    res.set_content(std::move(found->bytes), found->mime);
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    const std::string_view raw = target_path(req.target).substr(5);  // after "/ipc/"
    std::string name = percent_decode(raw);
    const std::string host = req.get_header_value("Host");
    const bool local =
        req.has_header("Origin") && req.get_header_value("Origin") == "http://" + host;
    PageId page = 0;
    if (req.has_header("X-Kestrune-Page")) {
      const std::string text = req.get_header_value("X-Kestrune-Page");
      char* end = nullptr;
      const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
      if (!text.empty() && end != nullptr && *end == '\0') page = value;
    }
    const BodyKind kind = body_kind(req.get_header_value("Content-Type"));
    if (kind == BodyKind::Refused) {
      bad_request(res);
      return;
    }
    if (kind == BodyKind::Json) {
      // A body that is not JSON lacks no key: it is named for what it is.
      if (auto fault = commands::arguments_json_fault(name, req.body)) {
        res.status = 500;
        res.set_content(json::dump(json::Json(*fault)), "application/json");
        return;
      }
    }
    commands::Arguments arguments = kind == BodyKind::Json ? commands::Arguments::json(req.body)
                                                           : commands::Arguments::bytes(req.body);

    std::promise<commands::Answer> answer;
    std::future<commands::Answer> answered = answer.get_future();
    commands::Reply reply([&answer](commands::Answer a) { answer.set_value(std::move(a)); });
    router.route(PageCall{context.main_window().label, local, page,
                          commands::Call{std::move(name), std::move(arguments), std::move(reply)}});
    commands::Answer outcome = answered.get();
    if (outcome) {
      res.set_content(std::move(*outcome), "application/json");
    } else {
      res.status = 500;
      res.set_content(json::dump(json::Json(outcome.error())), "application/json");
    }
  }

  void events(httplib::Response& res) {
    auto sink = std::make_shared<StreamSink>();
    {
      std::lock_guard lock(streams_mutex);
      if (stopping) {
        res.status = 503;
        return;
      }
      std::erase_if(streams, [](const std::weak_ptr<StreamSink>& s) { return s.expired(); });
      streams.push_back(sink);
    }
    const PageId page = hub.open_page(sink);
    auto first = std::make_shared<std::string>(
        "event: ready\ndata: {\"page\":" + std::to_string(page) + "}\n\n");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sink, first](size_t, httplib::DataSink& out) {
          std::string chunk;
          if (!first->empty()) {
            chunk.swap(*first);
          } else {
            bool closed = false;
            chunk = sink->next(closed);
            if (closed) {
              out.done();
              return true;
            }
          }
          return out.write(chunk.data(), chunk.size());
        },
        [this, page](bool) { hub.close_page(page); });
  }
};

LoopbackServer::LoopbackServer(const AppContext& context, EventHub& hub, CallRouter& router,
                               std::string token)
    : impl_(std::make_unique<Impl>(context, hub, router, std::move(token))) {}

LoopbackServer::~LoopbackServer() {
  stop();
}

model::Result<uint16_t> LoopbackServer::bind(uint16_t port) {
  if (port == 0) {
    const int got = impl_->server.bind_to_any_port("127.0.0.1");
    if (got <= 0) return std::unexpected(model::CoreError::text("无法在 127.0.0.1 上监听"));
    impl_->port = static_cast<uint16_t>(got);
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", port)) {
      return std::unexpected(
          model::CoreError::text("无法在 127.0.0.1:" + std::to_string(port) + " 上监听"));
    }
    impl_->port = port;
  }
  impl_->bound = true;
  return impl_->port;
}

std::string LoopbackServer::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void LoopbackServer::serve() {
  if (impl_->bound) impl_->server.listen_after_bind();
}

void LoopbackServer::stop() {
  {
    std::lock_guard lock(impl_->streams_mutex);
    impl_->stopping = true;
    for (auto& weak : impl_->streams) {
      if (auto sink = weak.lock()) sink->close();
    }
    impl_->streams.clear();
  }
  impl_->server.stop();
}

}  // namespace kestrune::shell::http
