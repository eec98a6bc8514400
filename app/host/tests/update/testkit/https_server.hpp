// A certificate authority that only the test trusts, and an HTTPS server on the loopback
// interface whose certificate it signed. Each route answers with a scripted response that can
// also misbehave: announce another length, send no length, stall or close in the middle of the
// body, trickle it a byte at a time, or hold the body until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace update_testkit {

// A fresh authority (EC P-256 keys) and a server certificate for 127.0.0.1 and localhost.
class TestAuthority {
  public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The authority's certificate as PEM, for a client's trust file.
    const std::string& ca_pem() const { return ca_pem_; }
    void write_ca(const std::filesystem::path& file) const;

    struct Keys;
    const Keys& keys() const { return *keys_; }

  private:
    std::unique_ptr<Keys> keys_;
    std::string ca_pem_;
};

// Holds a response's body back until opened; tells the test when a request waits on it.
class Gate {
  public:
    void open();
    // True once a request has reached the gate within the time.
    bool wait_reached(std::chrono::milliseconds timeout);
    // Called by the server.
    void pass(const bool& stopping, std::mutex& m, std::condition_variable& cv);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    bool reached_ = false;
};

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool send_length = true;                   // a Content-Length header
    std::optional<std::string> length_header;  // sent as the Content-Length instead
    std::optional<std::size_t> stall_after;    // body bytes sent before the server stalls
    std::optional<std::size_t> close_after;    // body bytes sent before the server closes
    std::size_t piece = 16 * 1024;             // the body is written in pieces this large
    std::chrono::milliseconds pause{0};        // between pieces (cut short when the server stops)
    std::shared_ptr<Gate> gate;                // held before the body until opened
};

// `body` one byte every `every`: the server never stalls long enough for a stall limit, yet the
// body takes its length times `every` to arrive.
Response trickle(std::string body, std::chrono::milliseconds every);

// What the server received.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpsServer {
  public:
    explicit HttpsServer(const TestAuthority& authority);
    ~HttpsServer();  // stops: stalled and held responses are cut off
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Answers GET `path` (query ignored) with `response`; unknown paths answer 404.
    void route(const std::string& path, Response response);
    // "https://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;

  private:
    void accept_loop();
    void serve(int fd);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::map<std::string, Response> routes_;
    std::vector<ReceivedRequest> received_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace update_testkit
