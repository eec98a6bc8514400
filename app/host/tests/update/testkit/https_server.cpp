/*
 * Provides a throwaway certificate authority and a loopback HTTPS server whose responses are
 * scripted per path. The constructor binds a kernel-chosen port and starts an acceptor thread,
 * which starts one thread per connection running serve. serve reads and records the request,
 * copies the matching Response under mutex_, and writes it piece by piece, honouring gate, pause,
 * stall and close settings. The destructor sets stopping_, wakes the acceptor through the pipe and
 * every waiting sender through cv_, then joins the acceptor before the connection threads. mutex_
 * guards routes_, received_, connections_ and stopping_.
 */
#include "https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace update_testkit {

struct TestAuthority::Keys {
    EVP_PKEY* ca_key = nullptr;
    X509* ca_cert = nullptr;
    EVP_PKEY* server_key = nullptr;
    X509* server_cert = nullptr;
    ~Keys() {
        EVP_PKEY_free(ca_key);
        X509_free(ca_cert);
        EVP_PKEY_free(server_key);
        X509_free(server_cert);
    }
};

namespace {

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

// The context names both issuer and subject, so "keyid:always" can copy the issuer's subject key
// identifier. X509_add_ext stores its own copy, which is why the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    must(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With a null issuer, the certificate is self-signed: its issuer name is its own subject and it is
// signed with `key`. Version value 2 means X.509 v3. The start date lies one hour in the past so
// that a small clock difference still accepts it, and the certificate stays valid for 30 days. The
// public key is set before the extensions because the "hash" key identifier is computed from it.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    X509* cert = X509_new();
    must(cert != nullptr, "certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : cert;
    if (issuer == nullptr) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        // The certificate names both the IP and the host name, so a client may connect by either
        // and pass name checks.
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
    }
    must(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

bool write_all(SSL* ssl, const char* data, std::size_t size) {
    while (size > 0) {
        // Each call is capped at 1 MiB so the length fits SSL_write's int. The loop advances past
        // what was written and returns false on the first error or closed peer.
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TestAuthority::TestAuthority() : keys_(std::make_unique<Keys>()) {
    keys_->ca_key = EVP_EC_gen("P-256");
    keys_->server_key = EVP_EC_gen("P-256");
    must(keys_->ca_key != nullptr && keys_->server_key != nullptr, "key generation");
    // Serial numbers 1 and 2 keep the two certificates distinct under the same issuer name.
    keys_->ca_cert = make_cert(keys_->ca_key, "Sorvane test authority", nullptr, nullptr, 1);
    keys_->server_cert =
        make_cert(keys_->server_key, "127.0.0.1", keys_->ca_cert, keys_->ca_key, 2);
    ca_pem_ = pem_of(keys_->ca_cert);
}

TestAuthority::~TestAuthority() = default;

void TestAuthority::write_ca(const std::filesystem::path& file) const {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << ca_pem_;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + file.string());
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::wait_reached(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return reached_; });
}

// reached_ is set first, so wait_reached returns as soon as the request arrives. One thread cannot
// wait on two condition variables, so the loop alternates 20 ms waits on the gate and on the
// server; a stop is noticed within about 40 ms. Only one of the two locks is held at a time.
void Gate::pass(const bool& stopping, std::mutex& m, std::condition_variable& server_cv) {
    {
        std::lock_guard lock(mutex_);
        reached_ = true;
        cv_.notify_all();
    }
    // Waits for the gate or the server's stop, whichever comes first.
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return open_; })) return;
        }
        std::unique_lock lock(m);
        if (stopping) return;
        server_cv.wait_for(lock, std::chrono::milliseconds(20));
        if (stopping) return;
    }
}

struct HttpsServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() { SSL_CTX_free(ctx); }
};

HttpsServer::HttpsServer(const TestAuthority& authority) : tls_(std::make_unique<Tls>()) {
    ::signal(SIGPIPE, SIG_IGN);
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    must(tls_->ctx != nullptr, "TLS context");
    must(SSL_CTX_use_certificate(tls_->ctx, authority.keys().server_cert) == 1, "certificate");
    must(SSL_CTX_use_PrivateKey(tls_->ctx, authority.keys().server_key) == 1, "key");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    must(listen_fd_ >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back the port that was
    // chosen.
    addr.sin_port = 0;
    must(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    must(::listen(listen_fd_, 64) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    must(::pipe2(wake_, O_CLOEXEC) == 0, "pipe");
    // The acceptor starts last, once the context, socket and pipe all exist.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined before connections_ is taken, so it can add no thread afterwards.
// Stalled, paused and gated senders all wait for stopping_ and end, which lets their joins return.
HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    [[maybe_unused]] const ssize_t w = ::write(wake_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// A later call for the same path replaces the earlier response; connections already sending keep
// their own copy.
void HttpsServer::route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void HttpsServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll (for instance one interrupted by a signal) is retried. The pipe is never
        // read, so once it is written it stays readable and ends the loop.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

Response trickle(std::string body, std::chrono::milliseconds every) {
    Response r;
    r.body = std::move(body);
    r.piece = 1;
    r.pause = every;
    return r;
}

void HttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    // A client that gives up must not keep the thread forever.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) return finish();

    std::string head;
    char buf[4096];
    // Reading stops at the blank line or after about 64 KiB; any request body is ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return finish();
        head.append(buf, static_cast<std::size_t>(n));
    }
    ReceivedRequest req;
    {
        // For "GET /a?b=1 HTTP/1.1", method is "GET" and path is "/a?b=1". A repeated header keeps
        // its last value.
        const auto line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t at = line_end + 2;
        while (at < head.size()) {
            const auto end = head.find("\r\n", at);
            if (end == std::string::npos || end == at) break;
            const std::string h = head.substr(at, end - at);
            const auto colon = h.find(':');
            if (colon != std::string::npos) {
                std::string name = h.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = h.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                req.headers[name] = value;
            }
            at = end + 2;
        }
    }
    Response res;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(req);
        // The query is dropped only for the route lookup; the recorded path keeps it.
        const std::string path = req.path.substr(0, req.path.find('?'));
        if (auto it = routes_.find(path); it != routes_.end()) {
            res = it->second;
        } else {
            res.status = 404;
            res.reason = "Not Found";
            res.body = "not found";
        }
    }
    // Every response says Connection: close, so a reply without Content-Length ends only when the
    // connection closes.
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    if (res.length_header) {
        out += "Content-Length: " + *res.length_header + "\r\n";
    } else if (res.send_length) {
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!write_all(ssl, out.data(), out.size())) return finish();
    // The head goes out before the gate, so the client sees the status and headers while the body
    // is held.
    if (res.gate) res.gate->pass(stopping_, mutex_, cv_);

    // For example, a body of 100 bytes with stall_after 30 and pieces of 16 sends 16 and then 14
    // bytes before stalling. Pauses come only between pieces, so a body sent one byte at a time
    // with pauses of p takes (length − 1) × p.
    std::size_t limit = res.body.size();
    if (res.stall_after) limit = std::min(limit, *res.stall_after);
    if (res.close_after) limit = std::min(limit, *res.close_after);
    for (std::size_t sent = 0; sent < limit;) {
        const std::size_t n = std::min(res.piece, limit - sent);
        if (sent > 0 && res.pause.count() > 0) {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, res.pause, [&] { return stopping_; })) break;
        }
        if (!write_all(ssl, res.body.data() + sent, n)) return finish();
        sent += n;
    }
    // The stall lasts until the server stops; freeing without SSL_shutdown sends no TLS close
    // alert.
    if (res.stall_after) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_; });
        lock.unlock();
        // Cut off without a TLS close: the client sees the connection drop.
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    if (res.close_after) {
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    finish();
}

}  // namespace update_testkit
