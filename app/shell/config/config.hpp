// The application's fixed configuration: identity, the maker's addresses, the update settings,
// bundle and package information, the window table and the window icon. Compiled in; nothing
// here is read from disk or changes while the process runs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane_app::config {

inline constexpr std::string_view kProductName = "Sorvane";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.quillmont.sorvane";

// The two address prefixes that `open_site` accepts, compared in this order as plain byte
// prefixes: the maker's site and its short address, where the product page "/sorva/" lives.
inline constexpr std::array<std::string_view, 2> kSitePrefixes = {
    "https://www.quillmont.com/",
    "https://qmnt.com.br/",
};
static_assert(kSitePrefixes[0].size() == 26 && kSitePrefixes[1].size() == 20);
static_assert(kSitePrefixes[0].starts_with("https://") && kSitePrefixes[0].ends_with('/'));
static_assert(kSitePrefixes[1].starts_with("https://") && kSitePrefixes[1].ends_with('/'));

// The one release manifest address of the update component.
inline constexpr std::string_view kUpdateEndpoint =
    "https://qmnt.com.br/sorva/downloads/latest.json";
// The update public key: Base64 of the whole minisign public-key file (untrusted comment
// line, then the key line). Releases are signed with the matching secret key, which is kept
// off the repository (see README, "Releases").
inline constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUFGRkE3NjU5MDY4RTMyRgpSV1F2NDJpUVphZi"
    "82cDdpeGR0S3NEcll0dzFpTkdiUUNXVStOTHE2V3lWMXZUUENJQW5tTE9FTAo=";
static_assert(kUpdatePubkey.size() == 152);

// The update component's settings, kept under the key "updater".
nlohmann::json updater_settings();

// Bundle settings.
inline constexpr std::array<std::string_view, 6> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",    "icons/icon.png",
};
inline constexpr std::string_view kMinimumSystemVersion = "10.13";

// Package information.
struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::string_view authors;
    std::string_view description;
    std::string_view internal_name;  // the package name used inside the build
};
inline constexpr PackageInfo kPackage = {
    kProductName, kVersion, "", "O aplicativo de desktop do Sorvane", "sorvane-app",
};

// The window table: one window.
struct WindowSpec {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    double width, height;
    double min_width, min_height;
    // The page's first background colour (the simple mode's dark stage, app/src/theme/theme.css
    // `.stage`), 0xRRGGBB: the window shows it from its first paint until the page paints.
    std::uint32_t background_rgb;
};
inline constexpr WindowSpec kMainWindow = {"main", "index.html", kProductName, 1180,
                                           800,    980,          660,          0x171717};

// The window icon: the logo mark drawn at 32 x 32, RGBA, rows from the top.
inline constexpr int kIconSize = 32;
std::span<const std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba();

// The host and plugin commands the page may call: the nine core default sets. The update
// component's own commands are not among them.
std::span<const std::string_view> granted_commands();

}  // namespace sorvane_app::config
