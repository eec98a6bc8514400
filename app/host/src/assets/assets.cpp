// The asset table's lookup, Brotli decompression, and how a request path becomes a key.
#include "sorvane_host/assets.hpp"

#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace sorvane_host {

// Each byte is xored in and then multiplied, with the seed folded into the starting value, so the
// same key hashed under different seeds lands on unrelated values; the same key and seed give the
// same result every time, which the lookup below depends on.
std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
    std::uint32_t h = 0x811C9DC5u ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x01000193u;
    }
    // Avalanche, so that the low bits used by the modulo depend on every byte.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A lookup is two hashes and one compare: the seed-free hash picks a seed, and the key hashed with
// that seed picks the only slot it can occupy. A key that was never stored still lands on some
// slot, hence the key comparison before it is returned.
const AssetEntry* AssetTable::find(std::string_view key) const {
    // Keeps both modulos below off a zero divisor; an empty table finds nothing.
    if (entries_.empty() || seeds_.empty()) return nullptr;
    const std::uint32_t seed = seeds_[asset_hash(key, 0) % seeds_.size()];
    const AssetEntry& e = entries_[asset_hash(key, seed) % entries_.size()];
    return e.key == key ? &e : nullptr;
}

// Gives nullopt both for an unknown key and for an entry whose data does not decompress to its
// recorded size.
std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    return brotli_decompress({e->data, e->compressed_size}, e->size);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t size) {
    // The output is allocated at exactly the announced size, and `decoded` carries that capacity
    // in and the written length back out.
    std::string out(size, '\0');
    std::size_t decoded = size;
    // One extra byte of room would hide a stream longer than announced; the exact size is
    // checked below instead.
    const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream that decodes to fewer bytes than announced still succeeds in the decoder, so the
    // count is compared as well; e.g. size 10 with 8 bytes decoded gives nullopt.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    return out;
}

namespace {

// Value of one hex digit in either case, or -1 so the caller can keep the percent sign literal.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    // lo and hi bound only the second byte: leads C0, C1 and above F4 are refused outright, E0 and
    // F0 raise the floor to rule out overlong forms, ED keeps out surrogates, and F4 lowers the
    // ceiling to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused rather than read past.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// Replaces every maximal invalid part with U+FFFD, one per offending byte run start.
std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Each position that cannot start a valid sequence costs one replacement and one byte, and
    // scanning resumes at the next byte; e.g. C0 41 becomes U+FFFD followed by "A".
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string with_leading_slash(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    return "/" + std::string(path);
}

}  // namespace

// A percent followed by two hex digits of either case becomes one raw byte; one that is not, such
// as "%zz" or a trailing "%4", is copied as is, and "+" is left alone. Bytes are checked as UTF-8
// only after the whole text is decoded, so "%C3%A9" yields the two bytes of "é".
std::string percent_decode(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        raw += text[i];
    }
    return replace_invalid_utf8(raw);
}

std::optional<std::string> resolve_asset_key(const AssetProvider& assets, std::string_view path) {
    // Only one trailing slash is dropped, so "docs/" and "docs" resolve alike.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    // An empty path, such as "/" once its trailing slash is gone, maps to the index page.
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    // Tried in order: the path itself, with ".html", as a directory index, then the root index;
    // e.g. "docs" tries "/docs", "/docs.html", "/docs/index.html", "/index.html". Because of the
    // last candidate, any path resolves whenever "/index.html" exists.
    const std::array<std::string, 4> candidates = {
        with_leading_slash(decoded),
        with_leading_slash(decoded + ".html"),
        with_leading_slash(decoded + "/index.html"),
        std::string("/index.html"),
    };
    for (const auto& key : candidates)
        if (assets.contains(key)) return key;
    return std::nullopt;
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view path) {
    auto key = resolve_asset_key(assets, path);
    if (!key) return std::nullopt;
    auto body = assets.get(*key);
    // A key that resolves but fails to decompress gives nullopt; the next candidate is not tried.
    if (!body) return std::nullopt;
    // The type follows the resolved key, so a path served by the root index fallback is sent as
    // text/html.
    std::string mime(mime_type(*key));
    return ResolvedAsset{std::move(*key), std::move(*body), std::move(mime)};
}

std::string_view mime_type(std::string_view key) {
    struct Type {
        std::string_view ext;
        std::string_view mime;
    };
    static constexpr Type kTypes[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"cjs", "text/javascript"},   {"css", "text/css"},
        {"json", "application/json"}, {"map", "application/json"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},
        {"avif", "image/avif"},       {"ico", "image/vnd.microsoft.icon"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},
        {"xml", "application/xml"},   {"webmanifest", "application/manifest+json"},
    };
    // Only the part after the last slash is searched for a dot, so a dot in a directory name does
    // not count.
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const auto ext = name.substr(dot + 1);
    // Extensions are compared case-insensitively against the lowercase table, e.g. "LOGO.PNG"
    // gives image/png; a name ending in a dot has an empty extension, which matches nothing and
    // gets the octet-stream default.
    for (const auto& t : kTypes) {
        if (t.ext.size() != ext.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < ext.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(ext[i])) == t.ext[i];
        if (same) return t.mime;
    }
    return "application/octet-stream";
}

}  // namespace sorvane_host
