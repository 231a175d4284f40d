#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "updater/address.hpp"
#include "updater/curl_api.hpp"

namespace kestrune::updater {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxRedirects = 10;
// Past this much unread body the transfer pauses until the caller reads.
constexpr size_t kHighWater = 256 * 1024;

bool curl_ready() {
  static const bool ready =
      curl_api() != nullptr && curl_api()->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Every transfer belongs to a client that build_update_client made, after
// curl_ready: the library is loaded by then.
const CurlApi& lib() {
  return *curl_api();
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string ClientError::description() const {
  switch (kind) {
    case Kind::Builder:
      return "builder error";
    case Kind::Send:
      return "error sending request for url (" + url + ")";
    case Kind::Body:
      return "request or response body error";
    case Kind::Decode:
      return "error decoding response body";
    case Kind::Redirect:
      return "error following redirect for url (" + url + ")";
  }
  return {};
}

// One GET in flight: a multi handle driven from the calling thread, so that
// every wait has a deadline of our own.
class Transfer {
 public:
  Transfer() : multi_(lib().multi_init()), easy_(lib().easy_init()) {}
  ~Transfer() {
    if (added_) lib().multi_remove_handle(multi_, easy_);
    lib().easy_cleanup(easy_);
    lib().multi_cleanup(multi_);
    lib().slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool valid() const { return multi_ != nullptr && easy_ != nullptr; }

  bool configure(std::chrono::seconds wait, const Trust& trust,
                 const std::vector<std::string>& extra_headers) {
    headers_ = lib().slist_append(headers_, "Accept: */*");
    for (const std::string& h : extra_headers) headers_ = lib().slist_append(headers_, h.c_str());
    if (headers_ == nullptr) return false;
    agent_ = user_agent();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok = ok && lib().easy_setopt(easy_, option, value) == CURLE_OK;
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_USERAGENT, agent_.c_str());
    set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Our own deadlines bound every wait; libcurl's connect limit only must not
    // come first.
    set(CURLOPT_CONNECTTIMEOUT, long(wait.count()) + 1);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (trust.ca_pem) {
      curl_blob blob{const_cast<char*>(trust.ca_pem->data()), trust.ca_pem->size(), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
      set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    return ok;
  }

  // Starts (or, after a redirect, restarts) the request for `url`.
  bool start(Url url) {
    if (added_) lib().multi_remove_handle(multi_, easy_);
    added_ = false;
    url_ = std::move(url);
    buffer_.clear();
    offset_ = 0;
    head_done_ = finished_ = paused_ = false;
    result_ = CURLE_OK;
    if (lib().easy_setopt(easy_, CURLOPT_CURLU, url_->handle()) != CURLE_OK) return false;
    added_ = lib().multi_add_handle(multi_, easy_) == CURLM_OK;
    return added_;
  }

  enum class Pumped { Ready, Finished, TimedOut };

  // Drives the transfer until `ready()`, its end, or the deadline.
  template <typename Ready>
  Pumped pump(Clock::time_point deadline, Ready&& ready) {
    for (;;) {
      int running = 0;
      lib().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = lib().multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready()) return Pumped::Ready;
      if (finished_) return Pumped::Finished;
      auto now = Clock::now();
      if (now >= deadline) return Pumped::TimedOut;
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      lib().multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<int64_t>(wait, INT_MAX)),
                       nullptr);
    }
  }

  bool head_done() const { return head_done_; }
  bool finished() const { return finished_; }
  bool body_ok() const { return result_ == CURLE_OK; }
  size_t pending() const { return buffer_.size() - offset_; }

  long status() const {
    long code = 0;
    lib().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::optional<uint64_t> declared_length() const {
    curl_off_t length = -1;
    if (lib().easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(length);
  }

  std::optional<std::string> redirect_target() const {
    char* target = nullptr;
    if (!is_redirect_status(status()) ||
        lib().easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
        target == nullptr) {
      return std::nullopt;
    }
    return std::string(target);
  }

  size_t take(std::span<char> into) {
    size_t n = std::min(into.size(), pending());
    std::memcpy(into.data(), buffer_.data() + offset_, n);
    offset_ += n;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    return n;
  }

  std::string take_all() {
    std::string out = offset_ == 0 ? std::move(buffer_) : buffer_.substr(offset_);
    buffer_.clear();
    offset_ = 0;
    return out;
  }

  // Lets a transfer paused on a full buffer deliver again.
  void resume() {
    if (!paused_ || pending() >= kHighWater) return;
    paused_ = false;
    lib().easy_pause(easy_, CURLPAUSE_CONT);
  }

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * n);
    // The blank line ends a head; an informational (1xx) head is followed by
    // the real one.
    if (line == "\r\n" || line == "\n") {
      long code = self->status();
      if (code >= 200 || code < 100) self->head_done_ = true;
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->pending() >= kHighWater) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->buffer_.append(data, size * n);
    return size * n;
  }

  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string agent_;
  std::optional<Url> url_;
  bool added_ = false;
  std::string buffer_;
  size_t offset_ = 0;
  bool head_done_ = false;
  bool finished_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::chrono::seconds wait_{0};

  friend class Response;
  friend class UpdateClient;
};

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
  return static_cast<int>(transfer_->status());
}

std::optional<uint64_t> Response::declared_length() const {
  return transfer_->declared_length();
}

ClientResult<size_t> Response::read(std::span<char> into) {
  Transfer& t = *transfer_;
  if (into.empty()) return 0;
  t.resume();
  auto deadline = Clock::now() + t.wait_;
  auto pumped = t.pump(deadline, [&] { return t.pending() > 0; });
  if (pumped == Transfer::Pumped::Ready) return t.take(into);
  if (pumped == Transfer::Pumped::TimedOut)
    return std::unexpected(ClientError{ClientError::Kind::Decode, {}});
  if (!t.body_ok()) return std::unexpected(ClientError{ClientError::Kind::Body, {}});
  return 0;
}

ClientResult<std::string> Response::read_all() {
  Transfer& t = *transfer_;
  auto deadline = Clock::now() + t.wait_;
  std::string body;
  for (;;) {
    body += t.take_all();
    t.resume();
    auto pumped = t.pump(deadline, [&] { return t.pending() > 0; });
    if (pumped == Transfer::Pumped::Ready) continue;
    if (pumped == Transfer::Pumped::TimedOut)
      return std::unexpected(ClientError{ClientError::Kind::Decode, {}});
    if (!t.body_ok()) return std::unexpected(ClientError{ClientError::Kind::Body, {}});
    return body;
  }
}

ClientResult<Response> UpdateClient::get(std::string_view url,
                                         const std::vector<std::string>& headers) const {
  auto fail = [&](ClientError::Kind kind) {
    return std::unexpected(ClientError{kind, std::string(url)});
  };
  auto first = Url::parse(url);
  if (!first) return fail(ClientError::Kind::Builder);
  auto transfer = std::make_unique<Transfer>();
  transfer->wait_ = wait_;
  if (!transfer->valid() || !transfer->configure(wait_, trust_, headers) ||
      !transfer->start(std::move(*first))) {
    return fail(ClientError::Kind::Builder);
  }
  auto deadline = Clock::now() + wait_;
  std::string current(url);
  for (int redirects = 0;;) {
    auto pumped = transfer->pump(deadline, [&] { return transfer->head_done(); });
    if (pumped != Transfer::Pumped::Ready) return fail(ClientError::Kind::Send);
    auto target = transfer->redirect_target();
    if (!target) return Response(std::move(transfer));
    if (++redirects > kMaxRedirects || !may_redirect(current, *target)) {
      return fail(ClientError::Kind::Redirect);
    }
    auto next = Url::parse(*target);
    if (!next || !transfer->start(std::move(*next))) return fail(ClientError::Kind::Redirect);
    current = std::move(*target);
  }
}

std::expected<UpdateClient, std::string> build_update_client(std::chrono::seconds wait,
                                                             const Trust& trust) {
  if (!curl_ready()) return std::unexpected("初始化网络请求失败：builder error");
  return UpdateClient(wait, trust);
}

}  // namespace kestrune::updater
