#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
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

// The standard reason phrases of status codes (HTTP/2 responses carry none of their own).
struct Reason {
    long status;
    std::string_view phrase;
};
constexpr Reason kReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The standard reason phrase of a status code.
std::string_view reason_phrase(long status) {
    for (const Reason& r : kReasons) {
        if (r.status == status) return r.phrase;
    }
    return "";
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
    explicit Transfer(const HttpRequest& r) : request(r) {}
    const HttpRequest& request;
    HttpResponse response;
    // Why the transfer was stopped from one of the callbacks (none: it was not).
    std::optional<Error> abort_reason;
    // The response's status is not a success: its body is not wanted.
    bool body_skipped = false;
    // Every byte of the announced length has arrived: the transfer was ended there.
    bool complete = false;
    // The current response's framing: a Transfer-Encoding overrides the length, and a Location
    // makes a redirection status one that is followed.
    bool transfer_encoding = false;
    bool location = false;
    std::uint64_t last_received = 0;
    Clock::time_point started = Clock::now();
    Clock::time_point last_progress = started;
    // The low-speed limit's window: since when, and from how many received bytes, the next
    // `low_speed_bytes` are counted.
    Clock::time_point window_start = started;
    std::uint64_t window_received = 0;

    // The announced length delimits the body (it is not overridden by a transfer encoding).
    std::optional<std::uint64_t> delimiting_length() const {
        return transfer_encoding ? std::nullopt : response.content_length;
    }
};

Error too_large(const HttpRequest& request) {
    return {ErrorKind::other, request.what + " is larger than the limit of " +
                                  std::to_string(request.max_body) + " bytes"};
}

Error connection_error(const HttpRequest& request, const std::string& detail) {
    return {ErrorKind::connection,
            "error sending request for url (" + request.url + "): " + detail};
}

// The end of a response's headers: a body that cannot be wanted is refused before any of it
// arrives, and an empty one ends the transfer (the length itself is not left to the client,
// which would refuse one that does not read as a number).
std::size_t end_of_headers(Transfer& t, std::size_t n) {
    const long status = t.response.status;
    if (status < 200) return n;  // an interim answer; the real one follows
    if (!success(status)) {
        // A followed redirection's body is skipped by the client itself.
        if (status >= 300 && status < 400 && t.location) return n;
        t.body_skipped = true;
        return 0;
    }
    const auto length = t.delimiting_length();
    if (length && *length > t.request.max_body) {
        t.abort_reason = too_large(t.request);
        return 0;
    }
    if (length && *length == 0) {
        t.complete = true;
        return 0;
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect, for instance): its own status and length.
        t.response.content_length.reset();
        t.response.status = 0;
        t.transfer_encoding = t.location = false;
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
        t.transfer_encoding = t.transfer_encoding || name == "transfer-encoding";
        t.location = t.location || name == "location";
        return n;
    }
    if (trim(line).empty()) return end_of_headers(t, n);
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
        t.abort_reason = too_large(t.request);
        return 0;
    }
    // Nothing past the announced length is taken.
    const auto length = t.delimiting_length();
    const std::size_t take =
        length ? static_cast<std::size_t>(std::min<std::uint64_t>(n, *length - body.size())) : n;
    if (t.request.on_chunk) t.request.on_chunk(take, t.response.content_length);
    if (body.empty() && length) body.reserve(static_cast<std::size_t>(*length));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + take);
    if (length && body.size() == *length) {
        // All announced bytes are here: the transfer ends now, whether or not the server keeps
        // the connection open.
        t.complete = true;
        return 0;
    }
    return n;
}

std::string seconds_text(std::chrono::seconds s) {
    return std::to_string(s.count()) + " s";
}

// Whether the transfer has stayed below its low-speed limit for a whole window: the window
// starts again each time the limit's bytes have arrived within it.
bool below_low_speed(Transfer& t, Clock::time_point now, std::uint64_t received) {
    const auto& r = t.request;
    if (r.low_speed_bytes == 0) return false;
    // A followed redirection starts its body's count again.
    if (received < t.window_received || received - t.window_received >= r.low_speed_bytes) {
        t.window_start = now;
        t.window_received = received;
        return false;
    }
    return now - t.window_start >= r.low_speed_window;
}

// Stops a transfer that has received nothing for the stall time (also while waiting for the
// response's first byte), one that stays below its low-speed limit for a whole window (a server
// that trickles bytes never stalls), and one that is not done by its deadline.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const auto& r = t.request;
    const auto now = Clock::now();
    const auto got = static_cast<std::uint64_t>(received);
    if (r.deadline && now - t.started > *r.deadline) {
        t.abort_reason = connection_error(
            r, "operation timed out: not done within " + seconds_text(*r.deadline));
        return 1;
    }
    if (below_low_speed(t, now, got)) {
        t.abort_reason = connection_error(
            r, "operation timed out: less than " + std::to_string(r.low_speed_bytes) +
                   " bytes received in " + seconds_text(r.low_speed_window));
        return 1;
    }
    if (got != t.last_received) {
        t.last_received = got;
        t.last_progress = now;
        return 0;
    }
    if (now - t.last_progress >= r.stall_timeout) {
        t.abort_reason = connection_error(
            r, "operation timed out: nothing received for " + seconds_text(r.stall_timeout));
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

std::expected<HttpResponse, Error> http_get(const HttpRequest& request) {
    init_curl();
    if (!is_https_url(request.url))
        return std::unexpected(
            Error{ErrorKind::other, "refused an address that is not https: " + request.url});
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return std::unexpected(connection_error(request, "the HTTP client could not be set up"));
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

    Transfer t(request);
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
    // The length is read here (on_header): one that is not a number is no length, not a failed
    // transfer, and the body then ends where the transfer ends.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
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
    const bool ended_here = t.complete || t.body_skipped;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ended_here)) {
        if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
            char* next = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr) curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &next);
            return std::unexpected(
                Error{ErrorKind::other, "refused to follow an address that is not https: " +
                                            std::string(next != nullptr ? next : request.url)});
        }
        return std::unexpected(
            connection_error(request, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) t.response.status = status;
    status = t.response.status;
    const auto length = t.delimiting_length();
    if (success(status) && length && t.response.body.size() < *length)
        return std::unexpected(connection_error(
            request, "transfer closed with " + std::to_string(*length - t.response.body.size()) +
                         " bytes remaining to read"));
    const std::string_view reason = reason_phrase(status);
    t.response.status_text = std::to_string(status) + " " +
                             std::string(reason.empty() ? "<unknown status code>" : reason);
    if (!success(status)) t.response.body.clear();
    return std::move(t.response);
}

}  // namespace sorvane_host::update
