#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "fixture_assets.hpp"
#include "shell/asset_table.hpp"

namespace kestrune::shell {
namespace {

const AssetTable& fixture() {
  static const AssetTable table(fixture_assets());
  return table;
}

TEST(AssetTable, KeysAreTheFilesInByteOrder) {
  std::vector<std::string> keys;
  for (const AssetEntry& e : fixture().entries()) keys.emplace_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "/about.html", "/app-icon.png", "/assets/app.js", "/assets/x.css",
                      "/blob.bin", "/data.json", "/docs/index.html", "/favicon.ico", "/font.woff2",
                      "/index.html", "/logo.svg", "/photo.jpg", "/picture.dat"}));
}

TEST(AssetTable, StoresBrotliStreamsThatDecodeToTheFiles) {
  const AssetEntry* css = nullptr;
  for (const AssetEntry& e : fixture().entries()) {
    if (e.key == "/assets/x.css") css = &e;
  }
  ASSERT_NE(css, nullptr);
  std::string out(64, '\0');
  size_t size = out.size();
  ASSERT_EQ(BrotliDecoderDecompress(css->brotli.size(), css->brotli.data(), &size,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  EXPECT_EQ(out, "body{color:red}\n");
  EXPECT_EQ(fixture().get("/assets/x.css"), "body{color:red}\n");
  EXPECT_EQ(fixture().get("assets/x.css"), std::nullopt);  // get() is by exact key
}

struct LookupCase {
  std::string path;
  std::string key;
  std::string mime;
};

TEST(AssetTable, LookupFindsTheFileOrFallsBackToTheDocument) {
  const LookupCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/missing-Abc123.js", "/index.html", "text/html"},
      {"assets/x.css", "/assets/x.css", "text/css"},
      {"/assets/x.css", "/assets/x.css", "text/css"},
      {"/assets%2Fx.css", "/assets/x.css", "text/css"},
      {"/assets/x.css/", "/assets/x.css", "text/css"},
      {"/assets\\x.css", "/assets/x.css", "text/css"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"%2e%2e%2f", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/%ff%fe", "/index.html", "text/html"},
      {"/app-icon.png", "/app-icon.png", "image/png"},
      {"/photo.jpg", "/photo.jpg", "image/jpeg"},
      {"/picture.dat", "/picture.dat", "image/png"},  // by signature, not by name
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/font.woff2", "/font.woff2", "font/woff2"},
      {"/data.json", "/data.json", "application/json"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/blob.bin", "/blob.bin", "application/octet-stream"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = fixture().lookup(c.path);
    ASSERT_TRUE(asset.has_value()) << asset.error().display();
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(asset->mime, c.mime);
    EXPECT_EQ(asset->bytes, fixture().get(c.key));
  }
}

TEST(AssetTable, MimeBySignatureBeforeExtension) {
  EXPECT_EQ(asset_mime("/a.css", "GIF89a..."), "image/gif");
  EXPECT_EQ(asset_mime("/a", std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(asset_mime("/a.HTML", "<p>"), "text/html");
  EXPECT_EQ(asset_mime("/noext", "text"), "application/octet-stream");
}

const unsigned char kGarbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};

TEST(AssetTable, AnUndecodableStreamCountsAsAbsent) {
  // A real document whose stream is cut, and one followed by stray bytes.
  const AssetEntry& index = [] {
    for (const AssetEntry& e : fixture().entries()) {
      if (e.key == "/index.html") return e;
    }
    std::abort();
  }();
  std::vector<unsigned char> extended(index.brotli.begin(), index.brotli.end());
  extended.push_back(0x42);
  const AssetEntry entries[] = {
      {"/assets/x.css", {kGarbage, sizeof kGarbage}},
      {"/index.html", index.brotli.first(index.brotli.size() / 2)},
  };
  const AssetTable broken(entries);
  EXPECT_EQ(broken.get("/assets/x.css"), std::nullopt);
  EXPECT_EQ(broken.get("/index.html"), std::nullopt);
  auto missing = broken.lookup("/assets/x.css");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "asset not found: assets/x.css");

  const AssetEntry trailing[] = {{"/index.html", extended}};
  EXPECT_EQ(AssetTable(trailing).get("/index.html"), std::nullopt);
}

TEST(AssetTable, WithoutADocumentAMissingPathIsNotFound) {
  const AssetEntry entries[] = {{"/assets/x.css", {kGarbage, 0}}};
  const AssetTable table(std::span<const AssetEntry>(entries, 0));
  auto root = table.lookup("/");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().display(), "asset not found: index.html");
  auto settings = table.lookup("/settings");
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().display(), "asset not found: settings");
}

TEST(PercentDecode, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%E4%B8%AD"), "中");
  EXPECT_EQ(percent_decode("%ff"), "\xef\xbf\xbd");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace kestrune::shell
