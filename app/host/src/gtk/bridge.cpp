// The native side of the page bridge. The page's half and the forwarding half of the bridge
// run as user scripts (window/bridge_scripts.*); messages from the forwarding half arrive here,
// become calls, pass the permission check and reach the host's own commands or the
// application's handler; replies and events go back by evaluating scripts in the bridge's
// isolated world, on the main thread.
#include <exception>
#include <string>
#include <vector>

#include "../window/bridge_scripts.hpp"
#include "application_impl.hpp"
#include "sorvane_host/args.hpp"
#include "sorvane_host/message.hpp"

namespace sorvane_host {

namespace {

using gtk::ViewSignals;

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

void evaluate_in_bridge_world(WebKitWebView* webview, const std::string& script) {
    webkit_web_view_evaluate_javascript(webview, script.c_str(), static_cast<gssize>(script.size()),
                                        bridge_scripts::kBridgeWorld, nullptr, nullptr, nullptr,
                                        nullptr);
}

}  // namespace

void Application::Impl::attach_bridge(WebKitUserContentManager* content,
                                      const std::shared_ptr<gtk::View>& view) {
    // The bridge: the page's half in its own world, the forwarding half and the message handler
    // in the isolated world, both only in the top frame of the app's own pages.
    const std::string pattern = config.scheme + "://localhost/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string page_js = bridge_scripts::page_script();
    const std::string isolated_js = bridge_scripts::isolated_script(origin);
    WebKitUserScript* page_script =
        webkit_user_script_new(page_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* isolated_script = webkit_user_script_new_for_world(
        isolated_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_scripts::kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content, isolated_script);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(isolated_script);
    webkit_user_script_unref(page_script);
    const std::string signal =
        std::string("script-message-received::") + bridge_scripts::kBridgeHandler;
    gtk::connect_view(content, signal.c_str(), G_CALLBACK(on_script_message), this, view);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, bridge_scripts::kBridgeHandler, bridge_scripts::kBridgeWorld);
}

void Application::Impl::on_message(gtk::View& v, std::string_view text) {
    // The handler lives in the isolated world of the app's top-frame pages only; the address of
    // the top page is checked as well.
    if (!is_app_uri(gtk::uri_of(v.webview))) return;
    Message message = read_message(text);
    // Without an id nobody waits for an answer; with one, the page always gets one, so that no
    // promise waits forever for a message that could not be read.
    if (!message.id) return;
    const std::int64_t call_id = *message.id;

    Call call;
    call.command = message.cmd.value_or("");  // for the refusals before take_call
    call.app = app;
    call.runtime = runtime.get();
    std::weak_ptr<gtk::View> weak;
    for (auto& p : *views)
        if (p.get() == &v) weak = p;
    call.respond = Responder([queue = queue, weak, generation = v.generation, call_id](Reply r) {
        queue->post([weak, generation, call_id, r = std::move(r)] {
            auto view = weak.lock();
            if (!view || !view->webview || view->generation != generation) return;
            evaluate_in_bridge_world(view->webview,
                                     r ? bridge_scripts::reply_script(call_id, true, *r)
                                       : bridge_scripts::reply_script(call_id, false, r.error()));
        });
    });
    if (auto refused = message_refusal(message)) return call.respond.err(*refused);
    if (!message.cmd) return call.respond.err("invalid message: no command name");
    // The name first, then each argument as the command reads it (sorvane_host/message.hpp).
    take_call(message, call);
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

void Application::Impl::dispatch(gtk::View& v, Call& call) {
    const std::string name = call.command;
    if (!config.permissions.permits(name)) {
        call.respond.err(command_not_allowed(name));
        return;
    }
    if (name == kEventListen || name == kEventUnlisten) {
        auto event = args::string(call, "event");
        if (!event) return call.respond.err(event.error());
        auto handler_id = args::unsigned_size(call, "handler");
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
    // Granted host commands other than the event glue are not answered here, and never reach
    // the application's handler.
    if (name.starts_with("plugin:")) return call.respond.err(command_not_found(name));
    if (!handler || !handler(call)) call.respond.err(command_not_found(name));
}

void Application::Impl::post_event(std::string_view event, std::string payload_json) {
    queue->post([weak = std::weak_ptr<gtk::ViewList>(views), event = std::string(event),
                 payload = std::move(payload_json), origin = origin] {
        auto live = weak.lock();
        if (!live) return;
        for (auto& v : *live) {
            if (!v->webview || !gtk::uri_of(v->webview).starts_with(origin)) continue;
            auto it = v->listeners.find(event);
            if (it == v->listeners.end() || it->second.empty()) continue;
            const std::vector<std::int64_t> ids(it->second.begin(), it->second.end());
            evaluate_in_bridge_world(v->webview, bridge_scripts::event_script(event, ids, payload));
        }
    });
}

}  // namespace sorvane_host
