#include "config.hpp"

namespace sorvane_app::config {
namespace {

#include "window_icon.inc"  // kWindowIcon: generated at build time by icon_gen.cpp

static_assert(sizeof(kWindowIcon) == kIconSize * kIconSize * 4);
static_assert(kVersion == SORVANE_PROJECT_VERSION);
static_assert(kIdentifier == SORVANE_IDENTIFIER);

// The core command groups, each granted as a whole; of these the host answers the event glue.
constexpr std::string_view kGranted[] = {
    "plugin:app|*",       "plugin:event|*", "plugin:image|*",   "plugin:menu|*",   "plugin:path|*",
    "plugin:resources|*", "plugin:tray|*",  "plugin:webview|*", "plugin:window|*",
};

}  // namespace

nlohmann::json updater_settings() {
    return {
        {"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
        {"pubkey", std::string(kUpdatePubkey)},
        {"windows", {{"installMode", "passive"}}},
    };
}

std::span<const std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba() {
    return std::span<const std::uint8_t, kIconSize * kIconSize * 4>(kWindowIcon);
}

std::span<const std::string_view> granted_commands() {
    return kGranted;
}

}  // namespace sorvane_app::config
