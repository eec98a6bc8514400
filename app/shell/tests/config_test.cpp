// The application's fixed configuration: the update public key and the window icon.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config.hpp"

namespace sorvane_app {
namespace {

// Standard Base64 (with padding) to bytes; empty on a character outside the alphabet.
std::string base64_decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const int v = value(c);
        if (v < 0) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

TEST(Config, UpdatePublicKeyIsAMinisignKeyFile) {
    const std::string file = base64_decode(config::kUpdatePubkey);
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = file.substr(0, newline);
    const std::string key_line = file.substr(newline + 1);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string key_id_hex = comment.substr(prefix.size());
    ASSERT_EQ(key_id_hex.size(), 16u);
    ASSERT_TRUE(key_line.ends_with('\n'));
    // The key line: "Ed", the 8-byte key id (little-endian), the 32-byte Ed25519 key.
    const std::string key = base64_decode(key_line.substr(0, key_line.size() - 1));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    std::string id_from_key;
    for (int i = 9; i >= 2; --i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(key[i]));
        id_from_key += buf;
    }
    EXPECT_EQ(id_from_key, key_id_hex);

    const auto updater = config::updater_settings();
    EXPECT_EQ(updater.dump(),
              std::string(R"({"endpoints":["https://qmnt.com.br/sorva/downloads/latest.json"],)") +
                  R"("pubkey":")" + std::string(config::kUpdatePubkey) +
                  R"(","windows":{"installMode":"passive"}})");
}

TEST(Config, WindowIconShowsTheLogoMark) {
    const auto icon = config::window_icon_rgba();
    auto px = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y * config::kIconSize + x) * 4;
        return std::array<int, 4>{icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
    };
    // Rounded corners: the very corner is transparent, the middle of an edge is not.
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(31, 31)[3], 0);
    EXPECT_EQ(px(0, 16)[3], 255);
    // Dark background between the outline and the letters.
    EXPECT_EQ(px(16, 5), (std::array<int, 4>{0x17, 0x17, 0x17, 255}));
    // The turquoise outline runs one pixel in from the edge.
    const auto outline = px(1, 16);
    EXPECT_GT(outline[1], 0x60);
    EXPECT_GT(outline[1], outline[0] + 0x20);
    // Letter strokes in the band y 157..362 of the 512 grid (pixels 10..22).
    int turquoise = 0;
    for (int y = 10; y <= 22; ++y)
        for (int x = 3; x <= 28; ++x)
            if (px(x, y) == std::array<int, 4>{0x54, 0xE4, 0xD2, 255}) ++turquoise;
    EXPECT_GT(turquoise, 40);
}

}  // namespace
}  // namespace sorvane_app
