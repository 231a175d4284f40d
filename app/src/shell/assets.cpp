#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "platform/text.hpp"
#include "shell/asset_table.hpp"

namespace kestrune::shell {

namespace {

constexpr size_t kChunk = 4096;

std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<uint8_t, kChunk> buffer;
  const uint8_t* next_in = stream.data();
  size_t avail_in = 0;
  size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == stream.size()) break;  // truncated stream
      avail_in = std::min(kChunk, stream.size() - offset);
      next_in = stream.data() + offset;
      offset += avail_in;
    }
    uint8_t* next_out = buffer.data();
    size_t avail_out = buffer.size();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in != 0) break;
  }
  // Bytes after the end of the stream make it as undecodable as a cut one.
  const bool ok =
      result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && offset == stream.size();
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table's form of a candidate: "/" separators and one leading "/".
std::string table_key(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); });
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return platform::utf8_lossy(bytes);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), key,
                       [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return decompress(it->brotli);
}

model::Result<Asset> AssetTable::lookup(std::string_view request_path) const {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  for (std::string candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = table_key(std::move(candidate));
    if (auto bytes = get(key)) {
      std::string mime = asset_mime(key, *bytes);
      return Asset{std::move(key), std::move(mime), std::move(*bytes)};
    }
  }
  return std::unexpected(model::CoreError::text("asset not found: " + path));
}

std::string asset_mime(std::string_view key, std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".svg", "image/svg+xml"},     {".woff2", "font/woff2"},
      {".json", "application/json"}, {".ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& [extension, mime] : kByExtension) {
    if (ends_with_ci(key, extension)) return std::string(mime);
  }
  return "application/octet-stream";
}

}  // namespace kestrune::shell
