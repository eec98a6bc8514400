// HTTPS GET with libcurl: certificates checked against the system's trust store (or a given
// authority file), the system's proxy settings (the proxy environment variables), https only,
// redirects included, with a connect time limit, a stall time limit, a low-speed limit or an
// overall deadline, and a body ceiling.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvane_host/update.hpp"

namespace sorvane_host::update {

struct HttpRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::filesystem::path ca_file;  // empty: the system's trust store
    std::string what;               // what is fetched, for the ceiling's text: "the download"
    std::uint64_t max_body = 0;     // a body announced or grown larger is refused
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{30};
    // The whole request must be done within `deadline` (none: no overall deadline).
    std::optional<std::chrono::seconds> deadline;
    // With `low_speed_bytes` (not 0), the transfer is cut when fewer than that many bytes of
    // the body arrive within `low_speed_window`: it has stalled, although bytes still trickle
    // in. A transfer that keeps above that rate, however slowly, is never cut.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_window{60};
    // For each received chunk of a successful response's body, before it is stored.
    std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk;
};

struct HttpResponse {
    long status = 0;
    std::string status_text;  // "404 Not Found"
    // The Content-Length of the response, when it announced one that reads as an unsigned
    // decimal number. Another one is no length: the body then ends where the transfer ends.
    std::optional<std::uint64_t> content_length;
    // The body of a response with a status from 200 to 299; the body of any other status is
    // not read.
    std::vector<std::uint8_t> body;
};

// Whether the text is an absolute https address.
bool is_https_url(std::string_view url);

// Failures that reach the server or its answer (no connection, a time limit, a transfer cut
// short) are `connection` errors; a refused address and a body over the ceiling are `other`.
std::expected<HttpResponse, Error> http_get(const HttpRequest& request);

}  // namespace sorvane_host::update
