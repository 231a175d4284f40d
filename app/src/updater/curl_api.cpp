#include "updater/curl_api.hpp"

#include <dlfcn.h>

#include <optional>

namespace kestrune::updater {
namespace {

// The soname of the libcurl this program is built against.
constexpr const char* kLibrary = "libcurl.so.4";

template <typename F>
bool find(void* library, const char* name, F& slot) {
  void* symbol = ::dlsym(library, name);
  slot = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

std::optional<CurlApi> load() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  CurlApi api{};
  bool ok = find(library, "curl_global_init", api.global_init) &&
            find(library, "curl_easy_init", api.easy_init) &&
            find(library, "curl_easy_cleanup", api.easy_cleanup) &&
            find(library, "curl_easy_setopt", api.easy_setopt) &&
            find(library, "curl_easy_getinfo", api.easy_getinfo) &&
            find(library, "curl_easy_pause", api.easy_pause) &&
            find(library, "curl_multi_init", api.multi_init) &&
            find(library, "curl_multi_cleanup", api.multi_cleanup) &&
            find(library, "curl_multi_add_handle", api.multi_add_handle) &&
            find(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
            find(library, "curl_multi_perform", api.multi_perform) &&
            find(library, "curl_multi_poll", api.multi_poll) &&
            find(library, "curl_multi_info_read", api.multi_info_read) &&
            find(library, "curl_slist_append", api.slist_append) &&
            find(library, "curl_slist_free_all", api.slist_free_all) &&
            find(library, "curl_url", api.url) &&
            find(library, "curl_url_cleanup", api.url_cleanup) &&
            find(library, "curl_url_get", api.url_get) &&
            find(library, "curl_url_set", api.url_set) && find(library, "curl_free", api.free);
  if (!ok) {
    ::dlclose(library);
    return std::nullopt;
  }
  return api;
}

}  // namespace

const CurlApi* curl_api() {
  static const std::optional<CurlApi> api = load();
  return api ? &*api : nullptr;
}

}  // namespace kestrune::updater
