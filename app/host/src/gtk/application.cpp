// The application on GTK 3 + WebKitGTK: windows, web views, the custom scheme that serves the
// page's assets, the bridge's native side and the permission authority.
//
// Threads: everything here runs on the GTK main thread except Application::emit and the
// responders' deliver functions, which only post closures to the MainQueue.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "../window/bridge.hpp"
#include "sorvane_host/app.hpp"

namespace sorvane_host {

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Runs closures on the GTK main thread, in the order they were posted, from any thread.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        if (scheduled_) return;
        scheduled_ = true;
        auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, self,
                        [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    }

  private:
    static gboolean drain(gpointer p) {
        auto& self = *static_cast<std::shared_ptr<MainQueue>*>(p);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->mutex_);
            batch.swap(self->queue_);
            self->scheduled_ = false;
        }
        for (auto& fn : batch) fn();
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

std::string uri_of(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

}  // namespace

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

struct Application::Impl {
    Application* app = nullptr;
    AppConfig config;
    CommandHandler handler;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::string origin;  // "<scheme>://localhost/"
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    std::shared_ptr<ViewList> views = std::make_shared<ViewList>();
    GObjectPtr<WebKitWebContext> context;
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

    void create_context();
    void create_window(const WindowConfig& w);
    void on_message(View& v, std::string_view text);
    void dispatch(View& v, Call& call);
    void quit_loop() {
        if (running) {
            running = false;
            gtk_main_quit();
        }
    }
};

namespace {

// Custom scheme: every request of the page goes through the asset lookup.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!impl->is_app_uri(uri)) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the app's origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = resolve_asset(*impl->config.assets, path ? path : "");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
    // The content type also goes into the headers: module scripts are checked against it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Navigation inside the window stays on the app's own pages; new windows are refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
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
        default:
            return FALSE;
    }
}

// window.open and friends: no new web views.
GtkWidget* refuse_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

struct ViewSignals {
    Application::Impl* impl;
    std::weak_ptr<View> view;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* s = static_cast<ViewSignals*>(data);
    auto view = s->view.lock();
    if (!view || !view->webview) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    s->impl->on_message(*view, message);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<ViewSignals*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (auto view = s->view.lock()) {
        ++view->generation;
        view->listeners.clear();
    }
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* s = static_cast<ViewSignals*>(data);
    if (auto view = s->view.lock()) {
        view->window = nullptr;
        view->webview = nullptr;
        view->listeners.clear();
    }
    if (--s->impl->open_windows == 0) s->impl->quit_loop();
}

// Each connection owns its own copy of the data, freed when the connection goes.
void connect_view(gpointer instance, const char* signal, GCallback callback,
                  Application::Impl* impl, const std::shared_ptr<View>& view) {
    g_signal_connect_data(
        instance, signal, callback, new ViewSignals{impl, view},
        [](gpointer p, GClosure*) { delete static_cast<ViewSignals*>(p); }, G_CONNECT_DEFAULT);
}

void evaluate_in_bridge_world(WebKitWebView* webview, const std::string& script) {
    webkit_web_view_evaluate_javascript(webview, script.c_str(), static_cast<gssize>(script.size()),
                                        bridge::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

std::string join_path(const char* base, std::string_view leaf) {
    std::string out = base ? base : ".";
    out += '/';
    out += leaf;
    return out;
}

}  // namespace

void Application::Impl::create_context() {
    const std::string id = config.identifier.empty() ? config.product_name : config.identifier;
    const std::string data_dir = join_path(g_get_user_data_dir(), id);
    const std::string cache_dir = join_path(g_get_user_cache_dir(), id);
    GObjectPtr<WebKitWebsiteDataManager> manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
    webkit_web_context_register_uri_scheme(context.get(), config.scheme.c_str(), serve_asset, this,
                                           nullptr);
}

void Application::Impl::create_window(const WindowConfig& w) {
    auto view = std::make_shared<View>();
    view->label = w.label;
    views->push_back(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, w.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(w.width)),
                                static_cast<int>(std::lround(w.height)));
    GdkGeometry geometry{};
    int hints = 0;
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
    if (w.x && w.y)
        gtk_window_move(gw, static_cast<int>(std::lround(*w.x)),
                        static_cast<int>(std::lround(*w.y)));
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

    // The bridge: the page's half in its own world, the forwarding half and the message handler
    // in the isolated world, both only in the top frame of the app's own pages.
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string pattern = config.scheme + "://localhost/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string page_js = bridge::page_script();
    const std::string isolated_js = bridge::isolated_script(origin);
    WebKitUserScript* page_script =
        webkit_user_script_new(page_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* isolated_script = webkit_user_script_new_for_world(
        isolated_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), isolated_script);
    webkit_user_content_manager_add_script(content.get(), page_script);
    webkit_user_script_unref(isolated_script);
    webkit_user_script_unref(page_script);
    const std::string signal = std::string("script-message-received::") + bridge::kBridgeHandler;
    connect_view(content.get(), signal.c_str(), G_CALLBACK(on_script_message), this, view);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content.get(), bridge::kBridgeHandler, bridge::kBridgeWorld);

    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                 "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Pages render in software: the same picture for these pages, and the web process needs
    // about 75 MiB less without the compositor's GL context.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(webview, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(webview, "create", G_CALLBACK(refuse_create), this);
    connect_view(webview, "load-changed", G_CALLBACK(on_load_changed), this, view);
    connect_view(window, "destroy", G_CALLBACK(on_window_destroy), this, view);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    view->window = window;
    view->webview = webview;
    ++open_windows;

    std::string page = w.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    webkit_web_view_load_uri(webview, (origin + page).c_str());
    gtk_widget_show_all(window);
}

void Application::Impl::on_message(View& v, std::string_view text) {
    // The handler lives in the isolated world of the app's top-frame pages only; the address of
    // the top page is checked as well.
    if (!is_app_uri(uri_of(v.webview))) return;
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    auto id = message.find("id");
    auto cmd = message.find("cmd");
    if (id == message.end() || !id->is_number_integer() || cmd == message.end() ||
        !cmd->is_string())
        return;
    const std::int64_t call_id = id->get<std::int64_t>();

    Call call;
    call.command = cmd->get<std::string>();
    call.app = app;
    call.runtime = runtime.get();
    std::weak_ptr<View> weak;
    for (auto& p : *views)
        if (p.get() == &v) weak = p;
    call.respond = Responder([queue = queue, weak, generation = v.generation, call_id](Reply r) {
        queue->post([weak, generation, call_id, r = std::move(r)] {
            auto view = weak.lock();
            if (!view || !view->webview || view->generation != generation) return;
            evaluate_in_bridge_world(view->webview,
                                     r ? bridge::reply_script(call_id, true, *r)
                                       : bridge::reply_script(call_id, false, r.error()));
        });
    });

    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            call.respond.err("invalid args for command `" + call.command + "`: expected an object");
            return;
        }
        call.args = std::move(*args);
    }
    // A handler that throws must not unwind through the toolkit's C frames: the call is
    // answered with the failure and the application goes on.
    const std::string name = call.command;
    try {
        dispatch(v, call);
    } catch (const std::exception& e) {
        call.respond.err("command " + name + " failed: " + e.what());
    } catch (...) {
        call.respond.err("command " + name + " failed");
    }
}

void Application::Impl::dispatch(View& v, Call& call) {
    const std::string name = call.command;
    if (!config.permissions.permits(name)) {
        call.respond.err(command_not_allowed(name));
        return;
    }
    if (name == kEventListen || name == kEventUnlisten) {
        auto event = args::string(call, "event");
        if (!event) return call.respond.err(event.error());
        auto handler_id = args::usize(call, "handler");
        if (!handler_id) return call.respond.err(handler_id.error());
        const auto hid = static_cast<std::int64_t>(*handler_id);
        if (name == kEventListen) {
            v.listeners[*event].insert(hid);
            call.respond.ok(std::to_string(hid));
        } else {
            if (auto it = v.listeners.find(*event); it != v.listeners.end()) {
                it->second.erase(hid);
                if (it->second.empty()) v.listeners.erase(it);
            }
            call.respond.ok("null");
        }
        return;
    }
    if (name.starts_with("plugin:")) {
        const auto bar = name.find('|');
        if (bar != std::string::npos) {
            const std::string_view plugin_name = std::string_view(name).substr(7, bar - 7);
            for (auto& p : plugins)
                if (p->name() == plugin_name &&
                    p->handle(std::string_view(name).substr(bar + 1), call))
                    return;
        }
        call.respond.err(command_not_found(name));
        return;
    }
    if (!handler || !handler(call)) call.respond.err(command_not_found(name));
}

Application::Application() : impl_(std::make_unique<Impl>()) {
    impl_->app = this;
}

Application::~Application() = default;

int Application::run() {
    if (impl_->open_windows == 0) return impl_->exit_code;
    impl_->running = true;
    gtk_main();
    impl_->running = false;
    return impl_->exit_code;
}

void Application::exit(int code) {
    impl_->exit_code = code;
    impl_->quit_loop();
}

std::string Application::package_version() const {
    return impl_->config.version;
}

void Application::emit(std::string_view event, std::string payload_json) {
    impl_->queue->post([weak = std::weak_ptr<ViewList>(impl_->views), event = std::string(event),
                        payload = std::move(payload_json), origin = impl_->origin] {
        auto views = weak.lock();
        if (!views) return;
        for (auto& v : *views) {
            if (!v->webview || !uri_of(v->webview).starts_with(origin)) continue;
            auto it = v->listeners.find(event);
            if (it == v->listeners.end() || it->second.empty()) continue;
            const std::vector<std::int64_t> ids(it->second.begin(), it->second.end());
            evaluate_in_bridge_world(v->webview, bridge::event_script(event, ids, payload));
        }
    });
}

const AppConfig& Application::config() const {
    return impl_->config;
}

Runtime& Application::runtime() {
    return *impl_->runtime;
}

std::expected<std::unique_ptr<Application>, std::string> build(Builder&& builder,
                                                               AppConfig config) {
    if (!config.assets) return std::unexpected("no asset provider configured");
    if (config.scheme.empty()) return std::unexpected("no URI scheme configured");
    for (const auto& w : config.windows)
        if (!resolve_asset_key(*config.assets, w.page))
            return std::unexpected("the page " + w.page + " of window " + w.label +
                                   " is not among the assets");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

    std::unique_ptr<Application> app(new Application());
    Application::Impl& impl = *app->impl_;
    impl.config = std::move(config);
    impl.handler = std::move(builder.handler_);
    impl.plugins = std::move(builder.plugins_);
    app->managed_ = std::move(builder.managed_);
    impl.origin = impl.config.scheme + "://localhost/";

    for (auto& p : impl.plugins) {
        const auto& settings = impl.config.plugins;
        const auto it =
            settings.is_object() ? settings.find(std::string(p->name())) : settings.end();
        const nlohmann::json plugin_settings = it != settings.end() ? *it : nlohmann::json();
        if (auto ok = p->setup(*app, plugin_settings); !ok)
            return std::unexpected("plugin " + std::string(p->name()) + ": " + ok.error());
    }

    impl.create_context();
    for (const auto& w : impl.config.windows) impl.create_window(w);
    return app;
}

}  // namespace sorvane_host
