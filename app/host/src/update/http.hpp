// HTTPS GET with libcurl: certificates checked against the system's trust store (or a given
// authority file), the system's proxy settings (the proxy environment variables), https only,
// redirects included, with a connect time limit, a stall time limit and a body ceiling.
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

namespace sorvane_host::update {

struct HttpRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::filesystem::path ca_file;  // empty: the system's trust store
    std::uint64_t max_body = 0;     // a body announced or grown larger is refused
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{30};
    // For each received chunk of a successful response's body, before it is stored.
    std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk;
};

struct HttpResponse {
    long status = 0;
    std::string status_text;  // "404 Not Found"
    // The Content-Length of the response, when it announced a readable one.
    std::optional<std::uint64_t> content_length;
    // The body of a response with a status from 200 to 299; the body of any other status is
    // not read.
    std::vector<std::uint8_t> body;
};

// Whether the text is an absolute https address.
bool is_https_url(std::string_view url);

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

}  // namespace sorvane_host::update
