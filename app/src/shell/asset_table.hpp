#pragma once
// The page's files as the build embedded them (tools/embed_assets), and the
// lookup that answers the view's requests from them.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace kestrune::shell {

// One file: its key ("/" + path under the page's build folder) and one whole
// Brotli stream of its bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

// The table of the page that this program ships (generated into the build tree).
std::span<const AssetEntry> page_assets();

// What a request is answered with.
struct Asset {
  std::string key;  // the key that matched
  std::string mime;
  std::string bytes;
};

class AssetTable {
 public:
  // `entries` are in key byte order, as the generator writes them.
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The decompressed bytes under `key`; none for no such key or a stream that
  // does not decode. Decompresses afresh on every call: nothing is cached.
  std::optional<std::string> get(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

  // Answers a request path: the path itself, then + ".html", + "/index.html",
  // then the document, so the page's own routes and a missing file both reach
  // the page. Fails with "asset not found: {path}" only without a document.
  model::Result<Asset> lookup(std::string_view request_path) const;

 private:
  std::span<const AssetEntry> entries_;
};

// The type of a file: by its first bytes where they are a known image
// signature, else by the extension of its key; application/octet-stream when
// neither says.
std::string asset_mime(std::string_view key, std::string_view bytes);

// Percent-decoding of a request path; byte sequences that are not UTF-8
// become U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace kestrune::shell
