/*
 * A loopback HTTP/1.x server for tests. The constructor binds an ephemeral port and starts an
 * acceptor thread, and each connection gets its own thread. That thread parses requests, logs
 * them, routes them by exact path and then by directory prefix, and writes responses shaped by the
 * delay, throttle and drop fields of HttpResponse. One eventfd, written once by stop, wakes every
 * poll so that all threads exit. Handlers, directories, the log and the client descriptors are
 * shared under mutex_.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vh::test {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Codes not listed get the generic reason phrase "Status".
        return "Status";
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; nothing when an escape is cut short or not hexadecimal.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Rejects an escape without two following characters. For "%4" (size 2, i 0), 2 >= 2 gives
        // nullopt, while "%41" passes.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%2F" gives hi 2 and lo 15, so 2*16+15 = 47, which is '/'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

} // namespace

// Names compare without regard to case, and the first match wins. An absent header and an empty
// one both answer "".
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) return v;
    }
    return "";
}

HttpResponse HttpResponse::text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return r;
}

HttpServer::HttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Never read from. Once stop writes to it, it stays readable, so every later poll on it
    // returns at once.
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::handle(const std::string& path, HttpHandler handler) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier handler for the same path.
    exact_[path] = std::move(handler);
}

void HttpServer::serve_text(const std::string& path, std::string body, int status) {
    handle(path,
           [body = std::move(body), status](const HttpRequest&) { return HttpResponse::text(status, body); });
}

void HttpServer::serve_directory(const std::string& prefix, const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    // Prefixes are tried in the order they were added.
    dirs_.emplace_back(prefix, dir);
}

std::string HttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}
std::string HttpServer::url(std::string_view path) const {
    return base_url() + std::string(path);
}

std::size_t HttpServer::request_count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : log_)
        n += r.path == path;
    return n;
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void HttpServer::stop() {
    // exchange makes the second call a no-op, so the destructor may call stop after a test already
    // did.
    if (stopping_.exchange(true)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd_, &one, sizeof one);
    // The acceptor is joined before threads_ is taken, so no connection thread can be appended
    // after the move.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : client_fds_) {
            // shutdown wakes connection threads blocked in send or recv. Each thread closes its
            // own descriptor and marks it -1.
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        threads = std::move(threads_);
    }
    for (auto& t : threads)
        t.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
}

// True only when the whole delay passes without stop. False as soon as stop is signalled, or if
// poll fails.
bool HttpServer::wait_ms(int ms) {
    pollfd p{stop_fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
}

void HttpServer::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop takes precedence over a pending connection.
        if (p[1].revents) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections_;
        std::lock_guard lock(mutex_);
        client_fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve_connection(fd); });
    }
}

void HttpServer::serve_connection(int fd) {
    std::string buf;
    char chunk[16384];
    // False on stop, end of file or a receive error, and the caller then drops the connection.
    auto read_more = [&]() -> bool {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0 || p[1].revents) return false;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    for (;;) {
        std::size_t end;
        // Bytes after the blank line stay in buf as the body or the next pipelined request.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more()) goto done;
        }
        HttpRequest req;
        {
            std::string_view head(buf.data(), end);
            auto line_end = head.find("\r\n");
            std::string_view line = head.substr(0, line_end);
            auto sp1 = line.find(' ');
            auto sp2 = line.rfind(' ');
            // Needs two distinct spaces. For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, which gives
            // target "/a" and version "HTTP/1.1". A single space makes sp2 equal sp1 and closes
            // the connection.
            if (sp1 == std::string_view::npos || sp2 == sp1) goto done;
            req.method = std::string(line.substr(0, sp1));
            req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            // The query is cut off before decoding. A bad escape later yields a 400, while path
            // keeps the raw text so the log still shows it.
            auto decoded = percent_decode(req.target.substr(0, req.target.find('?')));
            bool bad_target = !decoded;
            req.path = decoded.value_or(req.target.substr(0, req.target.find('?')));
            std::string version(line.substr(sp2 + 1));
            std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
            while (pos < head.size()) {
                auto next = head.find("\r\n", pos);
                if (next == std::string_view::npos) next = head.size();
                auto h = head.substr(pos, next - pos);
                auto colon = h.find(':');
                if (colon != std::string_view::npos) {
                    auto v = h.substr(colon + 1);
                    // Only leading spaces are trimmed, and lines without a colon are skipped.
                    while (!v.empty() && v.front() == ' ')
                        v.remove_prefix(1);
                    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
                }
                pos = next + 2;
            }
            buf.erase(0, end + 4);
            std::size_t body_len = 0;
            if (auto cl = req.header("content-length"); !cl.empty()) body_len = std::stoul(cl);
            while (buf.size() < body_len) {
                if (!read_more()) goto done;
            }
            req.body = buf.substr(0, body_len);
            buf.erase(0, body_len);
            // HTTP/1.1 stays open unless the client asks for close. Other versions stay open only
            // with keep-alive.
            bool keep_alive = version == "HTTP/1.1" ? lower(req.header("connection")) != "close"
                                                    : lower(req.header("connection")) == "keep-alive";
            ++requests_;
            {
                std::lock_guard lock(mutex_);
                // Logged before routing, so request_count also counts requests that got a 400 or
                // 404.
                log_.push_back(req);
            }
            HttpResponse resp = bad_target ? HttpResponse::text(400, "bad request\n") : route(req);
            if (!send_response(fd, req, resp)) goto done;
            // Without Content-Length, the client can find the end of the body only at close, so
            // the connection must end.
            if (!keep_alive || resp.close || !resp.content_length) goto done;
        }
    }
done:
    // The descriptor is marked -1 under the lock so that stop never shuts down a descriptor
    // already closed here.
    std::lock_guard lock(mutex_);
    for (auto& f : client_fds_) {
        if (f == fd) f = -1;
    }
    ::close(fd);
}

HttpResponse HttpServer::route(const HttpRequest& req) {
    HttpHandler handler;
    {
        std::lock_guard lock(mutex_);
        // An exact path wins over a directory. Only the first matching prefix is tried: a ".." in
        // the rest of the path, or a path that is not a regular file, gives a 404 without trying
        // other prefixes.
        if (auto it = exact_.find(req.path); it != exact_.end()) {
            handler = it->second;
        } else {
            for (const auto& [prefix, dir] : dirs_) {
                if (req.path.starts_with(prefix)) {
                    auto rel = req.path.substr(prefix.size());
                    if (rel.find("..") != std::string::npos) break;
                    auto file = dir / rel;
                    std::error_code ec;
                    if (!std::filesystem::is_regular_file(file, ec)) break;
                    handler = [file](const HttpRequest&) {
                        HttpResponse r;
                        r.file = file;
                        return r;
                    };
                    break;
                }
            }
        }
    }
    // The handler runs outside the lock, so it may call back into the server.
    if (!handler) return HttpResponse::text(404, "not found\n");
    return handler(req);
}

bool HttpServer::send_all(int fd, std::string_view bytes, std::size_t rate) {
    // Sends rate/20 bytes with a 50 ms pause between steps. For rate 1000, that is 50-byte steps
    // twenty times a second, about 1000 bytes per second. A rate of 0 sends everything at once.
    std::size_t step = rate ? std::max<std::size_t>(rate / 20, 1) : bytes.size();
    while (!bytes.empty()) {
        auto part = bytes.substr(0, step);
        while (!part.empty()) {
            ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            part.remove_prefix(static_cast<std::size_t>(n));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        if (rate && !bytes.empty() && !wait_ms(50)) return false;
    }
    return true;
}

bool HttpServer::send_response(int fd, const HttpRequest& req, HttpResponse& resp) {
    // A head delay that stop interrupts drops the connection.
    if (resp.head_delay_ms != 0 && !wait_ms(resp.head_delay_ms)) return false;
    int file_fd = -1;
    std::uint64_t length = resp.body.size();
    if (!resp.file.empty()) {
        file_fd = ::open(resp.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (file_fd < 0 || ::fstat(file_fd, &st) != 0) {
            if (file_fd >= 0) ::close(file_fd);
            // A file that cannot be opened or examined at this point is answered as a 404 in place
            // of the planned response.
            resp = HttpResponse::text(404, "not found\n");
            length = resp.body.size();
        } else {
            length = static_cast<std::uint64_t>(st.st_size);
        }
    }
    // Closes the file on every return path below.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{file_fd};

    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
    for (const auto& [k, v] : resp.headers)
        head += k + ": " + v + "\r\n";
    // Leaving out Content-Length forces Connection: close, which the keep-alive check in
    // serve_connection also relies on.
    if (resp.content_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!resp.content_length || resp.close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head, 0)) return false;
    // HEAD gets only the head, still with the full Content-Length.
    if (req.method == "HEAD") return true;
    // Returning false closes the connection right after the head, so the client sees a truncated
    // response.
    if (resp.drop_after_head) return false;
    if (resp.body_delay_ms != 0 && !wait_ms(resp.body_delay_ms)) return false;
    if (file_fd < 0) return send_all(fd, resp.body, resp.bytes_per_second);
    // Unthrottled files go through sendfile, which advances off. A return of 0 before length, as
    // when the file shrank, counts as failure.
    if (resp.bytes_per_second == 0) {
        off_t off = 0;
        while (static_cast<std::uint64_t>(off) < length) {
            ssize_t n = ::sendfile(fd, file_fd, &off, length - static_cast<std::uint64_t>(off));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
        }
        return true;
    }
    // Throttled files are read in rate/20-byte chunks, each followed by a 50 ms wait, until read
    // reports end of file.
    std::string part(std::max<std::size_t>(resp.bytes_per_second / 20, 1), '\0');
    for (;;) {
        ssize_t n = ::read(file_fd, part.data(), part.size());
        if (n <= 0) return n == 0;
        if (!send_all(fd, std::string_view(part.data(), static_cast<std::size_t>(n)), 0)) return false;
        if (!wait_ms(50)) return false;
    }
}

} // namespace vh::test
