/*
 * Makes minisign-format public keys and signatures with libsodium's Ed25519 and BLAKE2b. Signer
 * creates one key pair and a random 8-byte key id. public_key and sign each build the text of a
 * minisign file and return it Base64-encoded again as a whole.
 */
#include "signer.hpp"

#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace update_testkit {

std::string base64(std::string_view bytes) {
    // The encoded length from libsodium counts a terminating NUL; 3 bytes give 5, of which 4 are
    // characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Signer::Signer() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string Signer::public_key() const {
    char id[17];
    unsigned long long n = 0;
    // Byte 0 of the key id becomes the lowest byte, so the hex shown is the id read little-endian.
    // The key file is 39 + 16 + 1 + 56 + 1 = 113 bytes, which gives 152 Base64 characters.
    for (int i = 7; i >= 0; --i) n = (n << 8) | key_id_[static_cast<std::size_t>(i)];
    std::snprintf(id, sizeof id, "%016llX", n);
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    const std::string file =
        "untrusted comment: minisign public key " + std::string(id) + "\n" + base64(raw) + "\n";
    return base64(file);
}

std::string Signer::sign(std::string_view data, std::string_view trusted_comment,
                         bool prehashed) const {
    std::array<unsigned char, 64> sig{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The pre-hashed form signs a 64-byte BLAKE2b digest of the data and is tagged "ED"; the
    // legacy form signs the data itself and is tagged "Ed".
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
        crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_.data());
    } else {
        crypto_sign_detached(sig.data(), nullptr, bytes, data.size(), secret_.data());
    }
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    // The global signature covers the data signature followed by the trusted comment, which binds
    // the comment to the signature.
    std::vector<unsigned char> global(sig.begin(), sig.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<unsigned char, 64> global_sig{};
    crypto_sign_detached(global_sig.data(), nullptr, global.data(), global.size(), secret_.data());

    const std::string file =
        "untrusted comment: signature from minisign secret key\n" + base64(line) + "\n" +
        "trusted comment: " + std::string(trusted_comment) + "\n" +
        base64(std::string_view(reinterpret_cast<const char*>(global_sig.data()), 64)) + "\n";
    return base64(file);
}

// Fields are separated by tabs, and the timestamp is the current time in seconds.
std::string Signer::release_comment(std::string_view version) {
    return "timestamp:" + std::to_string(std::time(nullptr)) +
           "\tfile:Sorvane.app.tar.gz\tversion:" + std::string(version);
}

}  // namespace update_testkit
