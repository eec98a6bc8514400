// The custom URI scheme: every request of the app's pages is answered from the asset table,
// on the web context that the application's views share.
#include <string>
#include <string_view>

#include "application_impl.hpp"

namespace sorvane_host {

namespace {

using gtk::GObjectPtr;

// Custom scheme: every request of the page goes through the asset lookup.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    // The data is the Impl that create_context registered with the scheme, so it must outlive the
    // web context.
    auto* impl = static_cast<Application::Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!impl->is_app_uri(uri)) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the app's origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // A null path is looked up as ""; a miss in the asset table finishes the request with a
    // not-found error instead of a response.
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = resolve_asset(*impl->config.assets, path ? path : "");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves into a heap string owned by the GBytes and deleted by its free function, so
    // the data stays valid for as long as the stream holds the bytes, after serve_asset returns.
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The size is read before the local reference to the bytes is dropped; from then on the memory
    // stream's own reference keeps them.
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
    // The content type also goes into the headers: module scripts are checked against it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A null base falls back to "."; base "/data" with leaf "id" gives "/data/id".
std::string join_path(const char* base, std::string_view leaf) {
    std::string out = base ? base : ".";
    out += '/';
    out += leaf;
    return out;
}

}  // namespace

void Application::Impl::create_context() {
    // The data and cache directories are named after the identifier, or after the product name
    // when the identifier is empty.
    const std::string id = config.identifier.empty() ? config.product_name : config.identifier;
    const std::string data_dir = join_path(g_get_user_data_dir(), id);
    const std::string cache_dir = join_path(g_get_user_cache_dir(), id);
    // The web engine's storage and cache live under these directories; every view created on this
    // context shares them.
    GObjectPtr<WebKitWebsiteDataManager> manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    // Marking the scheme secure and CORS-enabled lets its pages count as a secure context and make
    // cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
    webkit_web_context_register_uri_scheme(context.get(), config.scheme.c_str(), serve_asset, this,
                                           nullptr);
}

}  // namespace sorvane_host
