#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: keep-alive,
// handlers per path (matched after percent-decoding, as a real server does; a
// target with a malformed escape answers 400), and responses that can omit
// Content-Length, stall or trickle.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/http.hpp"

namespace vh::test {

// Shortens the HTTP client's default connect time-out and stall limit for one test.
class ScopedHttpLimits {
  public:
    explicit ScopedHttpLimits(http::Limits limits) : saved_(http::default_limits()) {
        http::set_default_limits(limits);
    }
    ~ScopedHttpLimits() { http::set_default_limits(saved_); }
    ScopedHttpLimits(const ScopedHttpLimits&) = delete;
    ScopedHttpLimits& operator=(const ScopedHttpLimits&) = delete;

  private:
    http::Limits saved_;
};

struct HttpRequest {
    std::string method;
    std::string target; // as sent, query included
    std::string path;   // target without the query, percent-decoded as a real server does ("+" stays)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(std::string_view name) const; // "" when absent
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::filesystem::path file;       // when set, the body is this file's content
    bool content_length = true;       // false: no Content-Length, the connection closes after the body
    int head_delay_ms = 0;            // wait before anything is sent; -1: until the server stops
    int body_delay_ms = 0;            // wait after the head; -1: until the server stops
    std::size_t bytes_per_second = 0; // 0: as fast as the socket takes it
    bool close = false;               // close the connection after this response
    bool drop_after_head = false;     // close the connection right after the head, no body sent

    static HttpResponse text(int status, std::string body);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Exact path match ("/a/b.txt"); later registrations replace earlier ones.
    void handle(const std::string& path, HttpHandler handler);
    void serve_text(const std::string& path, std::string body, int status = 200);
    // Every path under `prefix` ("/files/") answers the file of the same relative path in `dir`.
    void serve_directory(const std::string& prefix, const std::filesystem::path& dir);

    int port() const { return port_; }
    std::string base_url() const;
    std::string url(std::string_view path) const; // base_url() + path

    std::size_t connection_count() const { return connections_.load(); }
    std::size_t request_count() const { return requests_.load(); }
    std::size_t request_count(const std::string& path) const;
    std::vector<HttpRequest> requests() const;

    // Ends every connection (stalled ones too) and joins the threads. Idempotent.
    void stop();

  private:
    void accept_loop();
    void serve_connection(int fd);
    HttpResponse route(const HttpRequest& request);
    bool send_response(int fd, const HttpRequest& request, HttpResponse& response);
    bool wait_ms(int ms); // false when the server stops first
    bool send_all(int fd, std::string_view bytes, std::size_t rate);

    int listen_fd_ = -1;
    int stop_fd_ = -1; // eventfd, readable once the server stops
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> requests_{0};
    mutable std::mutex mutex_;
    std::map<std::string, HttpHandler> exact_;
    std::vector<std::pair<std::string, std::filesystem::path>> dirs_;
    std::vector<HttpRequest> log_;
    std::vector<int> client_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace vh::test
