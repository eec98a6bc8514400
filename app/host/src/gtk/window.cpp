// Windows and their web views: one GTK window per entry of the window table, showing a page of
// the app's scheme; navigation stays on the app's pages and no new windows are opened.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "application_impl.hpp"

namespace sorvane_host {

namespace gtk {

std::string uri_of(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

void connect_view(gpointer instance, const char* signal, GCallback callback,
                  Application::Impl* impl, const std::shared_ptr<View>& view) {
    g_signal_connect_data(
        instance, signal, callback, new ViewSignals{impl, view},
        [](gpointer p, GClosure*) { delete static_cast<ViewSignals*>(p); }, G_CONNECT_DEFAULT);
}

}  // namespace gtk

namespace {

using gtk::GObjectPtr;
using gtk::ViewSignals;

// Navigation inside the window stays on the app's own pages; new windows are refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    // The data is the Impl itself, connected in attach_view.
    auto* impl = static_cast<Application::Impl*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const std::string uri = webkit_uri_request_get_uri(req);
            // about:blank and about:srcdoc frames are allowed; they inherit or get an opaque
            // origin and never get the bridge.
            if (impl->is_app_uri(uri) || uri.starts_with("about:")) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        // Other decision types return FALSE, leaving them to the engine's default handling.
        default:
            return FALSE;
    }
}

// window.open and friends: no new web views.
GtkWidget* refuse_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Returning null tells the engine that no view was created, so window.open gets nothing.
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<ViewSignals*>(data);
    // Only a committed load starts a new document. Bumping the generation makes replies still
    // pending for the old page drop themselves (the responder compares generations), and clearing
    // listeners forgets the old page's subscriptions.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (auto view = s->view.lock()) {
        ++view->generation;
        view->listeners.clear();
    }
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* s = static_cast<ViewSignals*>(data);
    if (auto view = s->view.lock()) {
        // The View stays in the list but is marked closed: attach_view, post_event and pending
        // replies all check window or webview before using them.
        view->window = nullptr;
        view->webview = nullptr;
        view->listeners.clear();
    }
    // open_windows counts the windows made by create_window; closing the last one ends the main
    // loop.
    if (--s->impl->open_windows == 0) s->impl->quit_loop();
}

}  // namespace

void Application::Impl::create_window(const WindowConfig& w) {
    // The View is appended in call order, so attach_view(index) finds it at the same index as its
    // table entry when windows are created in table order.
    auto view = std::make_shared<gtk::View>();
    view->label = w.label;
    views->push_back(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, w.title.c_str());
    // Sizes are rounded to the nearest pixel, e.g. a width of 799.5 becomes 800.
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(w.width)),
                                static_cast<int>(std::lround(w.height)));
    GdkGeometry geometry{};
    int hints = 0;
    // A hint is set only when at least one of its bounds is given; a missing minimum side becomes
    // 0 and a missing maximum side G_MAXSHORT, e.g. max_width 1200 alone gives a maximum of 1200
    // by 32767.
    if (w.min_width || w.min_height) {
        geometry.min_width = static_cast<int>(std::lround(w.min_width.value_or(0)));
        geometry.min_height = static_cast<int>(std::lround(w.min_height.value_or(0)));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_width || w.max_height) {
        geometry.max_width = static_cast<int>(std::lround(w.max_width.value_or(G_MAXSHORT)));
        geometry.max_height = static_cast<int>(std::lround(w.max_height.value_or(G_MAXSHORT)));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(gw, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(gw, w.resizable);
    // The position is applied only when both coordinates are given; otherwise the window manager
    // places the window.
    if (w.x && w.y)
        gtk_window_move(gw, static_cast<int>(std::lround(*w.x)),
                        static_cast<int>(std::lround(*w.y)));
    // The icon is used only when its buffer holds exactly width × height × 4 RGBA bytes, e.g. 4096
    // bytes for 32×32; any other icon is skipped without a message.
    if (config.icon && config.icon->width > 0 && config.icon->height > 0 &&
        config.icon->rgba.size() ==
            static_cast<std::size_t>(config.icon->width) * config.icon->height * 4) {
        GBytes* bytes = g_bytes_new(config.icon->rgba.data(), config.icon->rgba.size());
        GObjectPtr<GdkPixbuf> pixbuf(
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon->width,
                                      config.icon->height, config.icon->width * 4));
        g_bytes_unref(bytes);
        gtk_window_set_icon(gw, pixbuf.get());
    }
    if (w.background_rgb) {
        char css[64];
        // Only the low 24 bits are printed, as six hex digits, so 0x1e1e1e becomes "#1e1e1e".
        std::snprintf(css, sizeof css, "window { background-color: #%06x; }",
                      static_cast<unsigned>(*w.background_rgb & 0xffffffu));
        GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
        gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk::connect_view(window, "destroy", G_CALLBACK(on_window_destroy), this, view);
    view->window = window;
    ++open_windows;
    // The window is shown at once, painted in its background colour, before any web view exists.
    gtk_widget_show(window);
}

void Application::Impl::paint_windows() {
    struct Wait {
        int windows = 0;
        bool timed_out = false;
    } wait;
    // Each window's first draw lowers the count and disconnects this handler, so a window that
    // draws twice counts once.
    auto first_draw = +[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
        --static_cast<Wait*>(data)->windows;
        g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             data);
        return FALSE;
    };
    for (auto& v : *views) {
        if (!v->window) continue;
        ++wait.windows;
        g_signal_connect_after(v->window, "draw", G_CALLBACK(first_draw), &wait);
    }
    // A display that never draws (or a window manager that keeps a window unmapped) must not
    // hold the start-up: at most a quarter of a second.
    const guint timer = g_timeout_add(
        250,
        [](gpointer data) -> gboolean {
            static_cast<Wait*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &wait);
    while (wait.windows > 0 && !wait.timed_out) g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired already removed itself by returning G_SOURCE_REMOVE, so only one that
    // has not fired is removed here.
    if (!wait.timed_out) g_source_remove(timer);
    // Windows that never drew still have their handler pointing at wait.
    for (auto& v : *views)
        if (v->window)
            g_signal_handlers_disconnect_matched(v->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                 nullptr, &wait);
    // Flushing pushes the painted frames to the display server before the web engine's start-up
    // takes the main thread.
    gdk_display_flush(gdk_display_get_default());
}

void Application::Impl::attach_view(std::size_t index, const WindowConfig& w) {
    // An index past the list, or a window closed while paint_windows ran, gets no view.
    if (index >= views->size()) return;
    std::shared_ptr<gtk::View> view = (*views)[index];
    if (!view->window) return;  // closed meanwhile

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The bridge's scripts and handler go into the content manager before the view is built on it,
    // so they are in place for the first load.
    attach_bridge(content.get(), view);

    const gboolean automated = engine_hook && engine_hook->automated_views();
    auto* webview = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                     content.get(), "is-controlled-by-automation", automated, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Pages render in software: the same picture for these pages, and the web process needs
    // about 75 MiB less without the compositor's GL context.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (w.background_rgb) {
        const std::uint32_t rgb = *w.background_rgb;
        // The view's background matches the window's CSS colour; 0x336699 splits into 0x33/255 =
        // 0.2, 0x66/255 = 0.4 and 0x99/255 = 0.6.
        const GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                             (rgb & 0xff) / 255.0, 1.0};
        webkit_web_view_set_background_color(webview, &colour);
    }
    g_signal_connect(webview, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(webview, "create", G_CALLBACK(refuse_create), this);
    // The policy and create handlers get the Impl itself; load-changed gets a per-view ViewSignals
    // so that it bumps this view's generation.
    gtk::connect_view(webview, "load-changed", G_CALLBACK(on_load_changed), this, view);

    gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(webview));
    // webview is set before the engine hook runs, because view_created connects to view->webview.
    view->webview = webview;
    if (engine_hook) engine_hook->view_created(*this, view, content.get());

    std::string page = w.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    // Leading slashes are stripped because origin already ends in '/': page "/index.html" loads
    // origin + "index.html".
    webkit_web_view_load_uri(webview, (origin + page).c_str());
    gtk_widget_show(GTK_WIDGET(webview));
}

}  // namespace sorvane_host
