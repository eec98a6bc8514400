// The asset table generated from tests/pages, and the lookup of request paths.
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "sorvane_host/assets.hpp"

namespace host_test {
// The asset table generated from tests/pages, shared by the table, Brotli and resolution tests
// below.
const sorvane_host::AssetTable& test_assets();
}

namespace {

using sorvane_host::resolve_asset;
using sorvane_host::resolve_asset_key;

// Keys begin with a slash, so appending one to the pages directory gives its source file. Binary
// mode keeps the bytes exact for comparison, and a file that cannot be opened reads as empty.
std::string read_page_file(const std::string& rel) {
    std::ifstream in(std::string(HOST_TEST_PAGES_DIR) + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A provider over plain strings, for tables the generator would refuse (no index.html).
class MapAssets : public sorvane_host::AssetProvider {
  public:
    // The transparent std::less<> comparator lets find take a string_view key without building a
    // std::string.
    explicit MapAssets(std::map<std::string, std::string, std::less<>> m) : m_(std::move(m)) {}
    std::optional<std::string> get(std::string_view key) const override {
        auto it = m_.find(key);
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }
    bool contains(std::string_view key) const override { return m_.find(key) != m_.end(); }

  private:
    std::map<std::string, std::string, std::less<>> m_;
};

// Checking the entry count against the key list means the table holds exactly these eight files,
// including one whose path contains a space and a non-ASCII character.
TEST(HostAssetTable, EveryFileIsFoundUnderItsKeyAndDecompressesToItsBytes) {
    const auto& table = host_test::test_assets();
    const char* keys[] = {"/index.html", "/style.css", "/docs.html", "/guide/index.html",
                          "/a b/ç.txt",  "/icon.svg",  "/app.js",    "/lazy.js"};
    EXPECT_EQ(table.entries().size(), std::size(keys));
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const auto* entry = table.find(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->key, key);
        const auto body = table.get(key);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, read_page_file(key));
    }
}

// find and get match keys exactly. They do no slash trimming, case folding, percent decoding or
// index fallback; those belong to resolve_asset_key.
TEST(HostAssetTable, KeysThatAreNotInTheTableAreNotFound) {
    const auto& table = host_test::test_assets();
    for (const char* key : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML",
                            "/guide", "/a%20b/%C3%A7.txt", "/nope"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(table.find(key), nullptr);
        EXPECT_FALSE(table.get(key).has_value());
    }
}

// brotli_decompress needs the exact expected size. One byte fewer or more, half the stream, or
// bytes that are not a Brotli stream all give no value.
TEST(HostBrotli, CorruptOrMisSizedStreamsGiveNothing) {
    const auto* entry = host_test::test_assets().find("/style.css");
    ASSERT_NE(entry, nullptr);
    std::span<const std::uint8_t> stream(entry->data, entry->compressed_size);
    EXPECT_TRUE(sorvane_host::brotli_decompress(stream, entry->size).has_value());
    EXPECT_FALSE(sorvane_host::brotli_decompress(stream, entry->size - 1).has_value());
    EXPECT_FALSE(sorvane_host::brotli_decompress(stream, entry->size + 1).has_value());
    EXPECT_FALSE(
        sorvane_host::brotli_decompress(stream.first(stream.size() / 2), entry->size).has_value());
    const std::uint8_t garbage[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
    EXPECT_FALSE(sorvane_host::brotli_decompress(garbage, 10).has_value());
}

TEST(HostResolveAsset, RequestPathsFindTheirEntryThroughTheFallBacks) {
    struct Case {
        const char* path;
        const char* key;
    };
    // The fallbacks shown are: drop one trailing slash, append .html, append /index.html, and
    // finally serve the /index.html page for anything else. A path that decodes to invalid UTF-8
    // gets replacement characters, so it misses its key and lands on the page.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/style.css", "/style.css"},
        {"/style.css/", "/style.css"},  // one trailing slash is dropped
        {"/docs", "/docs.html"},        // path + ".html"
        {"/docs/", "/docs.html"},
        {"/guide", "/guide/index.html"},  // path + "/index.html"
        {"/guide/", "/guide/index.html"},
        {"/simple", "/index.html"},  // a view's name: the page
        {"/assets/missing-abc.js", "/index.html"},
        {"/a%20b/%C3%A7.txt", "/a b/ç.txt"},  // percent-encoded
        {"/a%20b/%c3%a7.txt", "/a b/ç.txt"},
        {"/a b/ç.txt", "/a b/ç.txt"},
        {"/%64ocs", "/docs.html"},
        {"//style.css", "/style.css"},    // only one leading slash is removed
        {"/style.css//", "/index.html"},  // only one trailing slash is removed
        {"/%C3/x", "/index.html"},        // invalid UTF-8 after decoding: no such key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The key resolver and the full resolver must agree, and the served body must equal the
        // source file once decompressed.
        const auto key = resolve_asset_key(host_test::test_assets(), c.path);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, c.key);
        const auto asset = resolve_asset(host_test::test_assets(), c.path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->key, c.key);
        EXPECT_EQ(asset->body, read_page_file(c.key));
    }
}

// The type follows the resolved key, so "/" is served as text/html from /index.html.
TEST(HostResolveAsset, ServedEntriesCarryTheirMimeType) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "text/html"},
        {"/app.js", "text/javascript"},
        {"/style.css", "text/css"},
        {"/icon.svg", "image/svg+xml"},
        {"/a%20b/%C3%A7.txt", "text/plain"},
    };
    for (const auto& [path, mime] : cases) {
        SCOPED_TRACE(path);
        const auto asset = resolve_asset(host_test::test_assets(), path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->mime, mime);
    }
}

// With no /index.html the final fallback has nothing to return, so "/" and unknown paths fail. The
// .html suffix still finds /docs.html.
TEST(HostResolveAsset, WithoutAnIndexPageUnknownPathsFail) {
    const MapAssets assets({{"/app.js", "x"}, {"/docs.html", "d"}});
    EXPECT_FALSE(resolve_asset_key(assets, "/").has_value());
    EXPECT_FALSE(resolve_asset(assets, "/nope").has_value());
    ASSERT_TRUE(resolve_asset(assets, "/docs").has_value());
    EXPECT_EQ(resolve_asset(assets, "/docs")->body, "d");
}

// Escapes that are incomplete or not hexadecimal stay as literal text. Invalid UTF-8, whether
// decoded or raw like 0xFF, becomes U+FFFD, encoded as EF BF BD. An encoded surrogate gives three
// of them, one per byte.
TEST(HostPercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b", "a b"},
        {"%E2%9C%93", "\xE2\x9C\x93"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%C3%28", "\xEF\xBF\xBD("},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
        {"%2F", "/"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(sorvane_host::percent_decode(in), out);
    }
}

// The extension is matched without regard to case, as .MJS shows. A name with no extension, even
// under a directory whose name contains a dot, gives application/octet-stream, and so does an
// unknown extension.
TEST(HostMimeType, FollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-jIv2TXHS.js", "text/javascript"},
        {"/assets/x.MJS", "text/javascript"},
        {"/assets/index-C_JdmYs4.css", "text/css"},
        {"/favicon.svg", "image/svg+xml"},
        {"/assets/Inter-Variable-VF2RPR_K.ttf", "font/ttf"},
        {"/f.woff2", "font/woff2"},
        {"/m.wasm", "application/wasm"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/dir.d/README", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [key, mime] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(sorvane_host::mime_type(key), mime);
    }
}

}  // namespace
