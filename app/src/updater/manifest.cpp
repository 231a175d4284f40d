#include "updater/manifest.hpp"

#include <array>

#include "platform/clip.hpp"
#include "updater/version.hpp"

namespace kestrune::updater {
namespace {

using json::Element;
using json::Result;

constexpr std::array<std::string_view, 2> kAssetFields = {"url", "sha256"};
constexpr json::RecordShape kAssetShape{"PlatformAsset", kAssetFields, 1};

constexpr std::array<std::string_view, 7> kManifestFields = {
    "version", "pub_date", "notes", "force", "url", "sha256", "platforms"};
constexpr json::RecordShape kManifestShape{"UpdateManifest", kManifestFields, 1};

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

Result<void> read_text_into(Element v, std::optional<std::string>& out) {
  auto text = TRY(json::read_text(v));
  if (text) out = std::string(*text);
  return {};
}

Result<PlatformAsset> read_asset(Element v) {
  PlatformAsset asset;
  bool has_url = false;
  TRY(json::visit_record(v, kAssetShape, [&](size_t field, Element value) -> Result<void> {
    if (field == 0) {
      auto url = TRY(json::read_string(value));
      asset.url = std::string(url);
      has_url = true;
      return {};
    }
    return read_text_into(value, asset.sha256);
  }));
  if (!has_url) return platform::text_error(missing_field("url"));
  return asset;
}

Result<void> read_platforms(Element v, UpdateManifest& manifest) {
  if (v.type() != simdjson::dom::element_type::OBJECT) {
    return platform::text_error(json::invalid_type(v, "a map"));
  }
  for (auto [name, value] : simdjson::dom::object(v)) {
    auto asset = TRY(read_asset(value));
    manifest.platforms.insert_or_assign(std::string(name), std::move(asset));
  }
  return {};
}

Result<void> read_field(size_t field, Element value, UpdateManifest& manifest, bool& has_version) {
  switch (field) {
    case 0: {
      auto version = TRY(json::read_string(value));
      manifest.version = std::string(version);
      has_version = true;
      return {};
    }
    case 1:
      return read_text_into(value, manifest.pub_date);
    case 2:
      return read_text_into(value, manifest.notes);
    case 3:
      if (value.is_null()) return {};
      if (value.type() != simdjson::dom::element_type::BOOL) {
        return platform::text_error(json::invalid_type(value, "a boolean"));
      }
      manifest.force = bool(value.get_bool());
      return {};
    case 4:
      return read_text_into(value, manifest.url);
    case 5:
      return read_text_into(value, manifest.sha256);
    default:
      return read_platforms(value, manifest);
  }
}

// The chosen text, unless it is blank.
std::optional<std::string> unless_blank(const std::string* text) {
  if (text == nullptr || is_blank(*text)) return std::nullopt;
  return *text;
}

const std::string* pointer_to(const std::optional<std::string>& text) {
  return text ? &*text : nullptr;
}

}  // namespace

bool is_blank(std::string_view text) {
  return platform::trim_white_space(text).empty();
}

json::Result<UpdateManifest> read_update_manifest(std::string_view text) {
  auto root = TRY(json::parse(json::thread_parser(), text));
  UpdateManifest manifest;
  bool has_version = false;
  TRY(json::visit_record(root, kManifestShape, [&](size_t field, Element value) {
    return read_field(field, value, manifest, has_version);
  }));
  if (!has_version) return platform::text_error(missing_field("version"));
  return manifest;
}

ManifestEvaluation evaluate_manifest(const UpdateManifest& manifest,
                                     std::string_view current_version, std::string_view platform) {
  ManifestEvaluation out;
  auto entry = manifest.platforms.find(platform);
  const PlatformAsset* asset = entry == manifest.platforms.end() ? nullptr : &entry->second;

  // No second fallback: a blank choice stays absent.
  out.download_url = unless_blank(asset ? &asset->url : pointer_to(manifest.url));
  out.sha256 = unless_blank(asset && asset->sha256 ? &*asset->sha256 : pointer_to(manifest.sha256));
  out.latest_version = display_version(manifest.version);
  out.notes = manifest.notes.value_or("");
  out.pub_date = manifest.pub_date;
  out.force = manifest.force.value_or(false);

  auto current = parse_version(current_version);
  auto latest = parse_version(manifest.version);
  out.has_update = current && latest && is_newer(*latest, *current) && out.download_url;
  return out;
}

}  // namespace kestrune::updater
