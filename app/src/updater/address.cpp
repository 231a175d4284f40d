/*
 * Parses addresses with libcurl and decides from the result which ones may be fetched or followed.
 * Url owns the parsed handle, and the three rule functions build on it; is_local_plain_http is the
 * shared test for plain HTTP. An address that cannot be parsed is never taken as local or as a
 * redirect target.
 */
#include "updater/address.hpp"

#include <curl/curl.h>

#include "updater/curl_api.hpp"

namespace kestrune::updater {
namespace {

std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_api()->url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_api()->free(text);
  return out;
}

// Tells a part that is present but empty from one that is absent, which part cannot do because it
// gives an empty string for both.
bool has_part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  CURLUcode code = curl_api()->url_get(url, which, &text, 0);
  curl_api()->free(text);
  return code == CURLUE_OK;
}

bool local_prefix(std::string_view address) {
  for (std::string_view prefix :
       {std::string_view("http://localhost"), std::string_view("http://127.0.0.1")}) {
    if (!address.starts_with(prefix)) continue;
    if (address.size() == prefix.size()) return true;
    char next = address[prefix.size()];
    return next == ':' || next == '/' || next == '?' || next == '#';
  }
  return false;
}

}  // namespace

void Url::Free::operator()(Curl_URL* u) const {
  curl_api()->url_cleanup(u);
}

std::optional<Url> Url::parse(std::string_view text) {
  // c_str() below would end at the NUL, and libcurl would judge a shorter text than the caller
  // holds.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const CurlApi* api = curl_api();
  if (api == nullptr) return std::nullopt;
  CURLU* handle = api->url();
  if (handle == nullptr) return std::nullopt;
  // Owned from here on, so the handle is also released when url_set fails.
  Url url(handle);
  if (api->url_set(handle, CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return url;
}

std::string Url::scheme() const {
  return part(handle(), CURLUPART_SCHEME);
}

std::string Url::host() const {
  return part(handle(), CURLUPART_HOST);
}

bool Url::has_user_info() const {
  return has_part(handle(), CURLUPART_USER) || has_part(handle(), CURLUPART_PASSWORD);
}

bool is_local_plain_http(std::string_view address) {
  if (!local_prefix(address)) return false;
  auto url = Url::parse(address);
  if (!url || url->scheme() != "http" || url->has_user_info()) return false;
  std::string host = url->host();
  return host == "localhost" || host == "127.0.0.1";
}

bool is_allowed_download_address(std::string_view address) {
  return address.starts_with("https://") || is_local_plain_http(address);
}

bool may_redirect(std::string_view from, std::string_view to) {
  auto target = Url::parse(to);
  if (!target) return false;
  if (target->scheme() == "https") return true;
  return is_local_plain_http(from) && is_local_plain_http(to);
}

}  // namespace kestrune::updater
