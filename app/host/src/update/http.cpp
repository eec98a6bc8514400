#include "http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace sorvane_host::update {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The standard reason phrase of a status code (HTTP/2 responses carry none of their own).
std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

bool success(long status) {
    return status >= 200 && status <= 299;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

struct Transfer {
    const HttpRequest& request;
    HttpResponse response;
    // Why the transfer was stopped from one of the callbacks (none: it was not).
    std::optional<std::string> abort_reason;
    // The response's status is not a success: its body is not wanted.
    bool body_skipped = false;
    std::uint64_t last_received = 0;
    Clock::time_point last_progress = Clock::now();
};

std::string too_large(std::uint64_t limit) {
    return "the download is larger than the limit of " + std::to_string(limit) + " bytes";
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect, for instance): its own status and length.
        t.response.content_length.reset();
        t.response.status = 0;
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            const std::string_view code = line.substr(sp + 1, 3);
            if (auto v = unsigned_decimal(code)) t.response.status = static_cast<long>(*v);
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length")
            t.response.content_length = unsigned_decimal(trim(line.substr(colon + 1)));
        return n;
    }
    if (trim(line).empty() && success(t.response.status) && t.response.content_length &&
        *t.response.content_length > t.request.max_body) {
        // Refused before any byte of the body is held.
        t.abort_reason = too_large(t.request.max_body);
        return 0;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!success(t.response.status)) {
        t.body_skipped = true;
        return 0;
    }
    auto& body = t.response.body;
    if (n > t.request.max_body - body.size()) {
        t.abort_reason = too_large(t.request.max_body);
        return 0;
    }
    if (t.request.on_chunk) t.request.on_chunk(n, t.response.content_length);
    if (body.empty() && t.response.content_length)
        body.reserve(static_cast<std::size_t>(*t.response.content_length));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + n);
    return n;
}

// Stops a transfer that has received nothing for the stall time (also while waiting for the
// response's first byte).
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (static_cast<std::uint64_t>(received) != t.last_received) {
        t.last_received = static_cast<std::uint64_t>(received);
        t.last_progress = now;
        return 0;
    }
    if (now - t.last_progress >= t.request.stall_timeout) {
        t.abort_reason = "error sending request for url (" + t.request.url +
                         "): operation timed out: nothing received for " +
                         std::to_string(t.request.stall_timeout.count()) + " s";
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool is_https_url(std::string_view url) {
    init_curl();
    CURLU* u = curl_url();
    if (u == nullptr) return false;
    const std::string text(url);
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            ok = std::string_view(scheme) == "https" && host[0] != '\0';
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
    init_curl();
    if (!is_https_url(request.url))
        return std::unexpected("refused an address that is not https: " + request.url);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return std::unexpected("error sending request for url (" + request.url +
                               "): the HTTP client could not be set up");
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

    Transfer t{request, {}, std::nullopt, false, 0, Clock::now()};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    if (t.abort_reason) return std::unexpected(*t.abort_reason);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.body_skipped)) {
        if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
            char* next = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr) curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &next);
            return std::unexpected("refused to follow an address that is not https: " +
                                   std::string(next != nullptr ? next : request.url));
        }
        const std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        return std::unexpected("error sending request for url (" + request.url + "): " + detail);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    const std::string_view reason = reason_phrase(status);
    t.response.status_text = std::to_string(status) + " " +
                             std::string(reason.empty() ? "<unknown status code>" : reason);
    if (!success(status)) t.response.body.clear();
    return std::move(t.response);
}

}  // namespace sorvane_host::update
