#pragma once
// Release versions as the update manifest writes them, and their order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::updater {

// The running program's version, the one that `app_version` answers.
extern const std::string_view kCurrentVersion;

// The platform whose installer this build takes from a manifest.
inline constexpr std::string_view kPlatformName = "windows-x86_64";

struct VersionTriple {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Trimmed, leading "v"/"V" dropped, cut at the first "-" or "+", then up to
// three dot-separated pieces of ASCII digits (missing pieces count as 0, an
// empty one makes the text invalid); nothing for an invalid text.
std::optional<VersionTriple> parse_version(std::string_view text);

// The text shown as a release's version: trimmed, leading "v"/"V" dropped,
// any suffix kept.
std::string display_version(std::string_view text);

// a is newer than b.
inline bool is_newer(const VersionTriple& a, const VersionTriple& b) {
  return a > b;
}

}  // namespace kestrune::updater
