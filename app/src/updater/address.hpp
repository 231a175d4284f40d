#pragma once
// Download addresses: parsed once, the way the transfer itself reads them,
// and the rules for which ones the updater may fetch or be redirected to.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;  // libcurl's CURLU

namespace kestrune::updater {

class Url {
 public:
  // Nothing when libcurl cannot parse the text (or it holds a NUL byte).
  static std::optional<Url> parse(std::string_view text);

  std::string scheme() const;
  std::string host() const;
  // A user name or password is present, even an empty one.
  bool has_user_info() const;
  // For CURLOPT_CURLU; owned by this value.
  Curl_URL* handle() const { return handle_.get(); }

 private:
  struct Free {
    void operator()(Curl_URL* u) const;
  };
  explicit Url(Curl_URL* handle) : handle_(handle) {}
  std::unique_ptr<Curl_URL, Free> handle_;
};

// A plain HTTP address of this machine: it begins with "http://localhost" or
// "http://127.0.0.1", followed by nothing or by ":", "/", "?" or "#", and it
// parses with that very host and without user information (so that
// "http://localhost:@elsewhere/" is not taken for this machine).
bool is_local_plain_http(std::string_view address);

// An address that `install_update` may fetch: https, or a plain HTTP address
// of this machine. Letters are compared case-sensitively, as written.
bool is_allowed_download_address(std::string_view address);

// A redirect may lead to https, or from a local plain HTTP address to another
// one; never from https down to plain HTTP.
bool may_redirect(std::string_view from, std::string_view to);

}  // namespace kestrune::updater
