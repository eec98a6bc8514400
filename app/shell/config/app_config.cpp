#include "app_config.hpp"

#include <string>

#include "config.hpp"

namespace sorvane_app {

sorvane_host::AppConfig make_app_config(const sorvane_host::AssetProvider& assets) {
    sorvane_host::AppConfig c;
    c.product_name = config::kProductName;
    c.version = config::kVersion;
    c.identifier = config::kIdentifier;

    const auto& w = config::kMainWindow;
    sorvane_host::WindowConfig window;
    window.label = w.label;
    window.page = w.page;
    window.title = w.title;
    window.width = w.width;
    window.height = w.height;
    window.min_width = w.min_width;
    window.min_height = w.min_height;
    window.background_rgb = w.background_rgb;
    c.windows.push_back(std::move(window));

    c.plugins["updater"] = config::updater_settings();

    sorvane_host::WindowIcon icon;
    icon.width = config::kIconSize;
    icon.height = config::kIconSize;
    const auto rgba = config::window_icon_rgba();
    icon.rgba.assign(rgba.begin(), rgba.end());
    c.icon = std::move(icon);

    // The program's own commands have no manifest: every one is callable. Of the host's and
    // the plugins' commands only the core groups are granted; nothing is denied.
    c.permissions.allowed.clear();
    for (std::string_view granted : config::granted_commands())
        c.permissions.allowed.emplace_back(granted);

    c.assets = &assets;
    return c;
}

}  // namespace sorvane_app
