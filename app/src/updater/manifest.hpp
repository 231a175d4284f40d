#pragma once
// The update manifest: its record, its reading, and what a check takes from it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/read.hpp"

namespace kestrune::updater {

struct PlatformAsset {
  std::string url;
  std::optional<std::string> sha256;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  std::optional<bool> force;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  // By platform name; a name given twice keeps its later member.
  std::map<std::string, PlatformAsset, std::less<>> platforms;
};

// One whole JSON document, as an object or as the positional array of the
// fields; the reader's diagnosis on failure (never shown to the user).
json::Result<UpdateManifest> read_update_manifest(std::string_view text);

// What a check reports of a manifest.
struct ManifestEvaluation {
  std::string latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;
  std::optional<std::string> pub_date;
  std::string notes;
  bool force = false;
  bool has_update = false;
};

ManifestEvaluation evaluate_manifest(const UpdateManifest& manifest,
                                     std::string_view current_version, std::string_view platform);

// Empty, or Unicode white space only.
bool is_blank(std::string_view text);

}  // namespace kestrune::updater
