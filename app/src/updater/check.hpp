#pragma once
// The update check: fetch the manifest, evaluate it for this build.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "updater/config.hpp"
#include "updater/manifest.hpp"

namespace kestrune::updater {

struct UpdateCheck {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  std::optional<std::string> pub_date;
  std::string notes;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;
  bool force = false;
  std::string platform;
};

// The nine keys in field order, compact.
std::string update_check_json(const UpdateCheck& check);

// The endpoint followed by "?t=" and the whole seconds since 1970 (0 for a
// clock before it).
std::string manifest_request_address(std::string_view endpoint,
                                     std::chrono::system_clock::time_point now);

// One GET of the manifest (Cache-Control: no-cache), read within the manifest
// wait; the Chinese error text of the failing step otherwise.
std::expected<UpdateManifest, std::string> fetch_update_manifest(
    const UpdaterConfig& config,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

std::expected<UpdateCheck, std::string> check_update(
    const UpdaterConfig& config,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kestrune::updater
