// The GTK application's shared state, seen by the files that make it up:
//   application.cpp   building the application, its main loop, events and restart glue
//   main_queue.*      closures posted to the main thread from any thread
//   asset_scheme.cpp  the web context and the custom scheme that serves the page's assets
//   window.cpp        windows, their web views and what they may navigate to
//   bridge.cpp        the native side of the page bridge: calls in, replies and events out
//   environment.cpp   what the toolkit and the web engine read from the environment at start-up
//   automation.cpp    the test-only automation hook (library sorvane_host_automation)
//
// Threads: everything here runs on the GTK main thread except Application::emit and the
// responders' deliver functions, which only post closures to the MainQueue.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main_queue.hpp"
#include "sorvane_host/app.hpp"
#include "sorvane_host/runtime.hpp"

namespace sorvane_host {
namespace gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// One window and its web view. Main thread only.
struct View {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* webview = nullptr;
    // Bumped at every committed load: answers and listeners belong to one page.
    std::uint64_t generation = 0;
    std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;
};

using ViewList = std::vector<std::shared_ptr<View>>;

// The address the view shows, or "".
std::string uri_of(WebKitWebView* view);

// Settles, before the toolkit starts, what it and the web engine read from the environment:
// software rendering without probing GL or DMABUF (where the user has not chosen otherwise),
// and, unless `keep_inspector_server`, no remote-inspection variables.
void prepare_environment(bool keep_inspector_server);

}  // namespace gtk

// Test-only hooks on the web engine (see sorvane_host/automation.hpp). Main thread only.
class EngineHook {
  public:
    virtual ~EngineHook() = default;
    // Whether the web engine's inspector-server variables stay in the environment.
    virtual bool keeps_inspector_server() const = 0;
    // Whether new web views are created as controlled by automation.
    virtual bool automated_views() const = 0;
    // Once the web context exists, before any window is created.
    virtual void context_created(Application::Impl& impl) = 0;
    // A new window's view, before its page starts loading.
    virtual void view_created(Application::Impl& impl, const std::shared_ptr<gtk::View>& view,
                              WebKitUserContentManager* content) = 0;
};

struct Application::Impl {
    Application* app = nullptr;
    AppConfig config;
    CommandHandler handler;
    std::shared_ptr<EngineHook> engine_hook;  // test-only; none in a shipped application
    std::string origin;                       // "<scheme>://localhost/"
    // The executable as it was when the application was built: a restart starts what lies at
    // this path then (after an installed update, the new version).
    std::filesystem::path executable;
    std::shared_ptr<gtk::MainQueue> queue = std::make_shared<gtk::MainQueue>();
    std::shared_ptr<gtk::ViewList> views = std::make_shared<gtk::ViewList>();
    gtk::GObjectPtr<WebKitWebContext> context;
    int open_windows = 0;
    int exit_code = 0;
    bool running = false;
    // Declared last so that it is destroyed first: its tasks may still hold calls.
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();

    ~Impl() {
        for (auto& v : *views)
            if (v->window) gtk_widget_destroy(v->window);
    }

    bool is_app_uri(std::string_view uri) const {
        return uri.starts_with(origin) ||
               uri == std::string_view(origin).substr(0, origin.size() - 1);
    }

    void quit_loop() {
        if (running) {
            running = false;
            gtk_main_quit();
        }
    }

    // asset_scheme.cpp: the web context, with the app's scheme registered on it.
    void create_context();
    // window.cpp: one window, shown at once in its background colour; its web view comes
    // later (attach_view), once the web context exists.
    void create_window(const WindowConfig& w);
    // window.cpp: lets the shown windows paint once (for a bounded time) before the web
    // engine starts.
    void paint_windows();
    // window.cpp: the web view of window `index` of the window table, loading its page.
    void attach_view(std::size_t index, const WindowConfig& w);
    // bridge.cpp: the bridge's scripts and message handler for a new view's content manager.
    void attach_bridge(WebKitUserContentManager* content, const std::shared_ptr<gtk::View>& view);
    // bridge.cpp: one message posted by a page; becomes a call, answered in that page.
    void on_message(gtk::View& v, std::string_view text);
    // bridge.cpp: the permission check and the host's own commands, then the handler.
    void dispatch(gtk::View& v, Call& call);
    // bridge.cpp: calls every listener of `event` in the app's pages (any thread).
    void post_event(std::string_view event, std::string payload_json);
};

namespace gtk {

// The data of a signal connected for one view; each connection owns its own copy.
struct ViewSignals {
    Application::Impl* impl;
    std::weak_ptr<View> view;
};

// Connects `callback` to `signal` of `instance` with a ViewSignals for `view` as its data.
void connect_view(gpointer instance, const char* signal, GCallback callback,
                  Application::Impl* impl, const std::shared_ptr<View>& view);

}  // namespace gtk
}  // namespace sorvane_host
