// Minisign (Ed25519) public keys and signatures, each given as the Base64 text of the whole
// file that the minisign tool writes, and the verification of data against them. Both the
// pre-hashed form (BLAKE2b-512 of the data signed, algorithm "ED") and the legacy form (the
// data signed as it is, "Ed") are accepted; the trusted comment is always verified.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_host/update.hpp"

namespace sorvane_host::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Standard Base64 with padding. The error names the first byte that does not decode.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// From the Base64 text of a public-key file. A text that is not Base64 gives the decoder's
// text (kind `other`); a file that is not a minisign public key, a `signature` error.
std::expected<PublicKey, Error> decode_public_key(std::string_view base64_file);

// From the Base64 text of a signature file; failures as for decode_public_key.
std::expected<Signature, Error> decode_signature(std::string_view base64_file);

// Checks the key id, the signature of the data and the signature of the trusted comment; every
// failure is a `signature` error.
std::expected<void, Error> verify(const PublicKey& key, const Signature& sig,
                                  std::span<const std::uint8_t> data);

// The value of the trusted comment's tab-separated field that begins "version:"; none when the
// comment has no such field.
std::optional<std::string> signed_version(const Signature& sig);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace sorvane_host::update
