/*
 * Decodes minisign key and signature files and checks data against them with libsodium. Each file
 * is Base64-decoded as a whole by file_text and split into lines. Its second line is then decoded
 * to a fixed length: 42 bytes for a key (2 algorithm, 8 id, 32 key) or 74 for a signature (2, 8,
 * 64). A signature also needs a third line with the trusted comment and a fourth with a 64-byte
 * global signature. The first line is never read. verify checks the key id, then the data
 * signature, then the global signature. init_sodium runs before every libsodium use.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace sorvane_host::update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void init_sodium() {
    // call_once runs sodium_init a single time even with concurrent callers; a failure aborts the
    // process.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be verified
    });
}

// The lines of a decoded file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // For example, "a\r\nb\n" gives "a" and "b". A final line end adds no empty last line, but
    // empty lines in between are kept.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The inner Base64 lines of a minisign file: a line that does not decode is a malformed file.
std::expected<std::vector<std::uint8_t>, std::string> minisign_line(std::string_view line,
                                                                    std::size_t size,
                                                                    const char* what) {
    auto bytes = decode_base64(line);
    // A decode failure and a wrong length give the same message; the decoder's own text is
    // dropped.
    if (!bytes || bytes->size() != size)
        return std::unexpected(std::string("invalid encoding in minisign ") + what);
    return std::move(*bytes);
}

// The decoded text of a file given as Base64; the decoder's own text when it does not decode.
std::expected<std::string, Error> file_text(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    // Only a file that is not Base64 at all is kind `other`; every later failure goes through bad
    // and is `signature`.
    if (!file) return std::unexpected(Error{ErrorKind::other, file.error()});
    return std::string(file->begin(), file->end());
}

std::unexpected<Error> bad(std::string text) {
    return std::unexpected(Error{ErrorKind::signature, std::move(text)});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    init_sodium();
    // Every 4 characters give at most 3 bytes, and 3 more cover a partial group; 56 characters
    // reserve 45 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Success also needs `end` at the text's end, so any unread trailing character is refused. No
    // characters are skipped as ignorable.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        // `at` is where decoding stopped. At or past the end, the text ran out, as with missing
        // padding; otherwise the byte there is named.
        const std::size_t at = end != nullptr ? static_cast<std::size_t>(end - text.data()) : 0;
        if (at >= text.size()) return std::unexpected("invalid Base64: the text ends too early");
        char buf[64];
        std::snprintf(buf, sizeof buf, "invalid Base64: byte %u at offset %zu",
                      static_cast<unsigned>(static_cast<unsigned char>(text[at])), at);
        return std::unexpected(std::string(buf));
    }
    out.resize(len);
    return out;
}

std::expected<PublicKey, Error> decode_public_key(std::string_view base64_file) {
    auto text = file_text(base64_file);
    if (!text) return std::unexpected(text.error());
    const auto lines = lines_of(*text);
    if (lines.size() < 2) return bad("invalid minisign public key: too few lines");
    auto raw = minisign_line(lines[1], 2 + 8 + 32, "public key");
    if (!raw) return bad(raw.error());
    // Only "Ed" is accepted for keys; the same key verifies both signature forms.
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return bad("unsupported minisign public key algorithm");
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<Signature, Error> decode_signature(std::string_view base64_file) {
    auto text = file_text(base64_file);
    if (!text) return std::unexpected(text.error());
    const auto lines = lines_of(*text);
    if (lines.size() < 4) return bad("invalid minisign signature: too few lines");
    auto raw = minisign_line(lines[1], 2 + 8 + 64, "signature");
    if (!raw) return bad(raw.error());
    Signature sig;
    // "ED" marks a signature over the data's digest, "Ed" a signature over the data itself.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.prehashed = true;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.prehashed = false;
    } else {
        return bad("unsupported minisign signature algorithm");
    }
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    if (!lines[2].starts_with(kTrustedPrefix))
        return bad("invalid minisign signature: no trusted comment");
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = minisign_line(lines[3], 64, "trusted comment signature");
    if (!global) return bad(global.error());
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

std::expected<void, Error> verify(const PublicKey& key, const Signature& sig,
                                  std::span<const std::uint8_t> data) {
    init_sodium();
    // The ids are compared before any cryptography, and the message prints both through
    // key_id_text.
    if (key.key_id != sig.key_id)
        return bad("the signature was made with another key (key id " + key_id_text(sig.key_id) +
                   ", expected " + key_id_text(key.key_id) + ")");
    int rc;
    if (sig.prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed 64-byte BLAKE2b digest that
        // is signed in the "ED" form.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                         key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                         key.key.data());
    }
    if (rc != 0) return bad("the signature does not match the downloaded data");
    // The global signature covers the 64 signature bytes followed by the comment text, so a
    // comment changed after signing fails even when the data verifies.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return bad("the signature of the trusted comment does not verify");
    return {};
}

// Fields are split on tabs, and the first field starting "version:" wins; its value is returned
// without any check. "timestamp:1\tversion:2.0" gives "2.0".
std::optional<std::string> signed_version(const Signature& sig) {
    std::string_view rest = sig.trusted_comment;
    for (;;) {
        const auto tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with("version:")) return std::string(field.substr(8));
        if (tab == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    char buf[3];
    // Bytes go from last to first, so {01,02,...,08} prints "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(*it));
        out += buf;
    }
    return out;
}

}  // namespace sorvane_host::update
