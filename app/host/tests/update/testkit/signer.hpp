// A minisign key pair made for one test, and signatures made with it, in the forms the minisign
// tool writes (pre-hashed by default, or the legacy form). Nothing is stored on disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace update_testkit {

class Signer {
  public:
    Signer();  // a fresh key pair with a random key id

    // The Base64 text of the public-key file (152 characters), as the updater is configured.
    std::string public_key() const;

    // The Base64 text of the signature file of `data` with the given trusted comment.
    std::string sign(std::string_view data, std::string_view trusted_comment,
                     bool prehashed = true) const;

    // A trusted comment as releases carry it: "timestamp:...\tfile:...\tversion:<version>".
    static std::string release_comment(std::string_view version);

  private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 64> secret_{};
};

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace update_testkit
