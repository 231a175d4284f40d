/*
 * Asks the update server for its manifest and turns it into the result that the page is shown.
 * check_update fetches through fetch_update_manifest, has evaluate_manifest compare the manifest
 * with the running version and platform, and copies the outcome into an UpdateCheck, which
 * update_check_json writes out. Each failure on the way ends the check with a text meant for the
 * user.
 */
#include "updater/check.hpp"

#include <array>

#include "json/fields.hpp"
#include "json/write.hpp"
#include "updater/http_client.hpp"
#include "updater/version.hpp"

namespace kestrune::updater {

namespace {

// The keys here are what the page reads, so renaming one breaks the page even though the C++ still
// compiles.
constexpr auto kUpdateCheck = std::to_array<json::Field<UpdateCheck>>({
    {"current_version", json::plain<&UpdateCheck::current_version>},
    {"latest_version", json::plain<&UpdateCheck::latest_version>},
    {"has_update", json::plain<&UpdateCheck::has_update>},
    {"pub_date", json::or_null<&UpdateCheck::pub_date>},
    {"notes", json::plain<&UpdateCheck::notes>},
    {"download_url", json::or_null<&UpdateCheck::download_url>},
    {"sha256", json::or_null<&UpdateCheck::sha256>},
    {"force", json::plain<&UpdateCheck::force>},
    {"platform", json::plain<&UpdateCheck::platform>},
});

}  // namespace

std::string update_check_json(const UpdateCheck& check) {
  return json::dump(json::write_fields(kUpdateCheck, check));
}

std::string manifest_request_address(std::string_view endpoint,
                                     std::chrono::system_clock::time_point now) {
  // The changing number keeps caches from answering with an old manifest. A time 1700000000.9
  // seconds after the epoch gives ?t=1700000000, and a clock set before the epoch gives 0. The
  // endpoint must not carry a query of its own, since the question mark is always added.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::string(endpoint) + "?t=" + std::to_string(seconds < 0 ? 0 : seconds);
}

std::expected<UpdateManifest, std::string> fetch_update_manifest(
    const UpdaterConfig& config, std::chrono::system_clock::time_point now) {
  std::string address = manifest_request_address(config.endpoint, now);
  auto client = TRY(build_update_client(config.manifest_wait, config.trust));
  auto response = client.get(address, {"Cache-Control: no-cache"});
  if (!response) return std::unexpected("无法连接更新服务器：" + response.error().description());
  int status = response->status();
  // Checked before the body is read, so an error page is reported by its status and not as a
  // broken manifest.
  if (status < 200 || status > 299) {
    return std::unexpected("更新服务器返回状态码 " + std::to_string(status));
  }
  auto body = response->read_all();
  if (!body) return std::unexpected("更新清单 JSON 格式解析失败：" + body.error().description());
  auto manifest = read_update_manifest(*body);
  if (!manifest) {
    // The reader's own diagnosis is for us, not for the user.
    return std::unexpected("更新清单 JSON 格式解析失败：" +
                           ClientError{ClientError::Kind::Decode, {}}.description());
  }
  return std::move(*manifest);
}

std::expected<UpdateCheck, std::string> check_update(const UpdaterConfig& config,
                                                     std::chrono::system_clock::time_point now) {
  auto manifest = TRY(fetch_update_manifest(config, now));
  ManifestEvaluation e = evaluate_manifest(manifest, kCurrentVersion, kPlatformName);
  // The values are matched to the members by position, so their order must follow the declaration
  // of UpdateCheck. Several neighbours share a type, and a swap could compile unnoticed.
  return UpdateCheck{std::string(kCurrentVersion),
                     std::move(e.latest_version),
                     e.has_update,
                     std::move(e.pub_date),
                     std::move(e.notes),
                     std::move(e.download_url),
                     std::move(e.sha256),
                     e.force,
                     std::string(kPlatformName)};
}

}  // namespace kestrune::updater
