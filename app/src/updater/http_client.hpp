#pragma once
// The updater's HTTP client over libcurl, pull-style: a send returns once the
// final response head is there, and the caller then reads the body. Every
// blocking wait is bounded by the client's wait limit, counted afresh for each
// wait, so a long download never times out while bytes keep arriving (libcurl's
// overall time-out would cut it, its low-speed limit would cut a slow one).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/config.hpp"

namespace kestrune::updater {

struct ClientError {
  enum class Kind { Builder, Send, Body, Decode, Redirect };
  Kind kind;
  // The caller's address, for the kinds that name it.
  std::string url;

  // "builder error", "error sending request for url (…)", "request or
  // response body error", "error decoding response body", "error following
  // redirect for url (…)".
  std::string description() const;
};

template <typename T>
using ClientResult = std::expected<T, ClientError>;

class Transfer;

class Response {
 public:
  explicit Response(std::unique_ptr<Transfer> transfer);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The Content-Length the server stated, if any.
  std::optional<uint64_t> declared_length() const;

  // Waits (at most the wait limit) for at least one byte or the end of the
  // body; 0 is the end. A wait that passes the limit is a Decode error, a
  // broken body (cut short, a bad chunk) a Body error.
  ClientResult<size_t> read(std::span<char> into);

  // The whole body, which must arrive within one wait limit.
  ClientResult<std::string> read_all();

 private:
  std::unique_ptr<Transfer> transfer_;
};

class UpdateClient {
 public:
  // HTTP/1.1; Accept "*/*" and the User-Agent; no Accept-Encoding; up to 10
  // redirects; the proxy variables as libcurl reads them; the peer's
  // certificate and host name checked against `trust`.
  UpdateClient(std::chrono::seconds wait, Trust trust) : wait_(wait), trust_(std::move(trust)) {}

  // One GET; `headers` are extra "Name: value" lines. The wait limit bounds
  // everything up to the final head, redirects included. A status is never a
  // failure.
  ClientResult<Response> get(std::string_view url,
                             const std::vector<std::string>& headers = {}) const;

 private:
  std::chrono::seconds wait_;
  Trust trust_;
};

// "初始化网络请求失败：" + the description when libcurl cannot be set up.
std::expected<UpdateClient, std::string> build_update_client(std::chrono::seconds wait,
                                                             const Trust& trust);

}  // namespace kestrune::updater
