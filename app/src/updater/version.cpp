#include "updater/version.hpp"

#include <charconv>

#include "platform/clip.hpp"

namespace kestrune::updater {

// Set from the CMake project version, as the command layer's is.
const std::string_view kCurrentVersion = KESTRUNE_VERSION;

namespace {

std::string_view without_prefix(std::string_view text) {
  text = platform::trim_white_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

std::optional<uint64_t> piece_value(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = without_prefix(text);
  text = text.substr(0, text.find_first_of("-+"));
  uint64_t parts[3] = {0, 0, 0};
  // An empty text is one empty piece; pieces past the third are never read.
  size_t begin = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.', begin);
    auto value = piece_value(text.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
    if (!value) return std::nullopt;
    parts[i] = *value;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::string display_version(std::string_view text) {
  return std::string(without_prefix(text));
}

}  // namespace kestrune::updater
