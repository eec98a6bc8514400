// The test-only automation hook: a WebDriver (WebKitWebDriver) starts the application with the
// web engine's inspector-server variable set, connects to it and opens an automation session;
// the session's browsing context is the application's first window. Only test executables link
// this file (library sorvane_host_automation).
#include <string>
#include <utility>

#include "application_impl.hpp"
#include "sorvane_host/automation.hpp"

namespace sorvane_host {

namespace {

// The first window's view that is still open, or null.
WebKitWebView* main_view(Application::Impl& impl) {
    for (auto& v : *impl.views)
        if (v->webview) return v->webview;
    return nullptr;
}

// The session asks for a browsing context: it gets the window the application already shows.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return main_view(*static_cast<Application::Impl*>(data));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), impl);
}

// The driver closes a browsing context through its view: the window goes with it.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* s = static_cast<gtk::ViewSignals*>(data);
    if (auto view = s->view.lock(); view && view->window) gtk_widget_destroy(view->window);
}

class AutomationHook final : public EngineHook {
  public:
    explicit AutomationHook(automation::Options options) : options_(std::move(options)) {}

    bool keeps_inspector_server() const override { return true; }
    bool automated_views() const override { return true; }

    void context_created(Application::Impl& impl) override {
        if (!options_.executable.empty()) impl.executable = options_.executable;
        webkit_web_context_set_automation_allowed(impl.context.get(), TRUE);
        g_signal_connect(impl.context.get(), "automation-started",
                         G_CALLBACK(on_automation_started), &impl);
    }

    void view_created(Application::Impl& impl, const std::shared_ptr<gtk::View>& view,
                      WebKitUserContentManager* content) override {
        const std::string pattern = impl.config.scheme + "://localhost/*";
        const gchar* allow[] = {pattern.c_str(), nullptr};
        for (const auto& source : options_.preload_scripts) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        gtk::connect_view(view->webview, "close", G_CALLBACK(on_view_close), &impl, view);
    }

  private:
    automation::Options options_;
};

}  // namespace

void automation::install(Builder& builder, Options options) {
    builder.engine_hook_ = std::make_shared<AutomationHook>(std::move(options));
}

}  // namespace sorvane_host
