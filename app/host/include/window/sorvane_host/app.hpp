// The desktop half of the host: the application's configuration, the builder, and the
// application that owns the windows, their web views and the page bridge.
//
// A page is served from the configured AssetProvider through a custom URI scheme
// ("<scheme>://localhost/<path>", e.g. "app://localhost/index.html"). The top frame of every
// page of that scheme gets a bridge object in its own script world:
//
//   window.__HOST__.invoke(command, args)  -> Promise of the reply value (rejects with the
//                                             refusal text); args default to {}
//   window.__HOST__.listen(event, callback) -> Promise of a function that stops listening;
//                                             callback({event, id, payload}) for every emit
//
// Replies and events reach the page on the GTK main thread, whichever thread answered or
// emitted. Navigation away from the app's pages, new windows and window.open are refused.
//
// Permission authority: a command whose name begins with "plugin:" is one of the host's own and
// is allowed only when `PermissionSet::allowed` grants it (the host answers only the event glue;
// any other granted one is not found); every other name is an application command, passed to
// the application's CommandHandler unless denied. Calls from
// frames or pages that are not of the app's scheme never arrive.
//
// Generic: nothing in here knows the application it hosts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvane_host/assets.hpp"
#include "sorvane_host/call.hpp"
#include "sorvane_host/runtime.hpp"

namespace sorvane_host {

// The host's own glue commands for events.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";

// One window of the window table. Settings left out are the toolkit's natural defaults
// (visible, decorated, placed by the window manager, maximisable, closable, ...).
struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";  // path of a page of the app's assets
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;  // both or neither; none: placed by the window manager
    bool resizable = true;
    // 0xRRGGBB: the window's colour from its first paint until the page paints its own (the
    // page's first background colour, so that no other colour flashes before it). None: the
    // toolkit's.
    std::optional<std::uint32_t> background_rgb;
};

// A window icon: width x height pixels, 4 bytes a pixel in RGBA order, rows from the top.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Which commands the page may call. Patterns are exact names, or prefixes ending in "*".
struct PermissionSet {
    // Host commands ("plugin:...") the page may call; all others are refused.
    std::vector<std::string> allowed = {std::string(kEventListen), std::string(kEventUnlisten)};
    // Commands refused even when allowed above; also refuses application commands.
    std::vector<std::string> denied;

    bool permits(std::string_view command) const;
};

// "Command {} not allowed": the refusal of a call the permission set does not permit.
std::string command_not_allowed(std::string_view name);

struct AppConfig {
    std::string product_name;
    std::string version;     // semantic version; AppHandle::package_version
    std::string identifier;  // reverse-domain; names the web view's data and cache folders
    std::vector<WindowConfig> windows;
    // The settings of the application's components by name (e.g. "updater": {...}), carried as
    // the application's configuration gives them. The host acts on none of them: the update
    // component is the application's to build.
    nlohmann::json plugins = nlohmann::json::object();
    std::optional<WindowIcon> icon;
    PermissionSet permissions;
    // The page's files. Must outlive the application (a generated table is static).
    const AssetProvider* assets = nullptr;
    // The custom URI scheme that serves `assets`.
    std::string scheme = "app";
};

class Application;
class Builder;

// The platform's test hooks on the web engine (defined by the window backend; installed only by
// test-only libraries such as `sorvane_host_automation`).
class EngineHook;

namespace automation {
struct Options;
void install(Builder& builder, Options options);
}  // namespace automation

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // The one application command handler (the default handles nothing).
    Builder& handler(CommandHandler h);

  private:
    friend std::expected<std::unique_ptr<Application>, std::string> build(Builder&&, AppConfig);
    friend void automation::install(Builder&, automation::Options);
    CommandHandler handler_;
    std::shared_ptr<EngineHook> engine_hook_;
};

// The running application: its windows, the page bridge, the task runtime. Lives on the main
// thread; `emit` may be called from any thread.
class Application : public AppHandle {
  public:
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the toolkit's main loop until the last window is closed (or `exit` is called) and
    // gives the exit code (0 unless `exit` said otherwise).
    int run();
    // Ends the main loop with `code` (main thread).
    void exit(int code);

    std::string package_version() const override;
    // Calls every listener of `event` in every page of the app's scheme with
    // {event, payload}; delivered on the main thread whatever thread emits.
    void emit(std::string_view event, std::string payload_json) override;
    // Starts the executable at the path this process was started from again, with the same
    // arguments, as a new process, and ends this one (see AppHandle::restart).
    void restart() override;

    struct Impl;

  private:
    friend std::expected<std::unique_ptr<Application>, std::string> build(Builder&&, AppConfig);
    Application();
    std::unique_ptr<Impl> impl_;
};

// Initialises the toolkit, creates the windows of `config.windows` and
// starts loading their pages. Before anything of the toolkit starts, the web engine's
// remote-inspection variables are cleared from the environment (unless a test-only automation
// hook is installed), so that no other process can attach to the application's pages. Fails with a
// text when there is no display, no asset provider, or a window's page is missing from the assets.
std::expected<std::unique_ptr<Application>, std::string> build(Builder&& builder, AppConfig config);

}  // namespace sorvane_host
