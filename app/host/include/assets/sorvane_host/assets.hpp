// The page's files: a read-only table of Brotli-compressed entries compiled into the
// executable, and the lookup that turns a request path of the page into one of its entries.
//
// Generic: the table is generated at build time from a folder of built front-end files (see
// app/host/CMakeLists.txt, `host_add_asset_table`), so nothing here knows which files the page has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane_host {

// Gives the content of a key (the path from the site root, e.g. "/index.html"), decompressed,
// or nothing when there is no such entry. Implementations are safe to call from any thread.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    virtual bool contains(std::string_view key) const = 0;
};

// One entry of a generated table.
struct AssetEntry {
    std::string_view key;      // "/assets/index-abc123.js"
    const std::uint8_t* data;  // Brotli stream
    std::size_t compressed_size;
    std::size_t size;  // bytes after decompression
};

// A table over a fixed set of keys, found in constant time by a minimal perfect hash:
// bucket = hash(key, 0) % seeds.size(), slot = hash(key, seeds[bucket]) % entries.size(); the
// key stored in the slot is then compared with the one asked for. The generator chooses the
// seeds; `asset_hash` is the function both sides use.
class AssetTable final : public AssetProvider {
  public:
    constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint32_t> seeds)
        : entries_(entries), seeds_(seeds) {}

    // The entry stored under `key`, or null.
    const AssetEntry* find(std::string_view key) const;
    // Decompresses the entry into a buffer of its own (concurrent calls share nothing mutable).
    // A corrupt stream gives nothing.
    std::optional<std::string> get(std::string_view key) const override;
    bool contains(std::string_view key) const override { return find(key) != nullptr; }

    std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;
    std::span<const std::uint32_t> seeds_;
};

// 32-bit FNV-1a over the key, started from the seed, with a final avalanche step. Must match the
// generator (app/host/tools/gen_assets.py).
std::uint32_t asset_hash(std::string_view key, std::uint32_t seed);

// Decompresses one Brotli stream whose decompressed size is known. Nothing when the stream is
// corrupt or does not have exactly `size` bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t size);

// The table generated from the front-end's build output (library `sorvane_assets`).
const AssetTable& embedded_assets();

// A served request: the entry's key, its decompressed bytes and its MIME type.
struct ResolvedAsset {
    std::string key;
    std::string body;
    std::string mime;
};

// Serving a request of the page:
// 1. the request's path without one trailing "/", percent-decoded (invalid UTF-8 replaced by
//    U+FFFD);
// 2. empty becomes "index.html", otherwise one leading "/" is removed;
// 3. the first key present of: the path, the path + ".html", the path + "/index.html",
//    "index.html" (each with a "/" put in front unless it already begins with one);
// 4. that entry, decompressed. Nothing when not even "/index.html" is present (or the entry
//    cannot be decompressed).
// `path` is the path part of the request's address only (no query, no fragment).
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view path);

// The key that `resolve_asset` would serve, without decompressing it.
std::optional<std::string> resolve_asset_key(const AssetProvider& assets, std::string_view path);

// Percent-decodes `text`; a "%" not followed by two hexadecimal digits stays as it is. Byte
// sequences that are not valid UTF-8 afterwards are replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// The MIME type for a key, by its extension (case-insensitive): text/html, text/javascript,
// text/css, image/svg+xml, font/ttf, ... and application/octet-stream for anything unknown.
std::string_view mime_type(std::string_view key);

}  // namespace sorvane_host
