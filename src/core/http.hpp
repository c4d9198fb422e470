#pragma once
// HTTP over libcurl. Only http and https are spoken; redirects are followed (at
// most 10, never from https down to http); TLS is always verified. No request
// hangs: connecting has a time-out, and a transfer that receives (or sends)
// nothing for a while fails, however large the transfer is.
#include <atomic>
#include <expected>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vh::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What every request starts from unless it asks otherwise.
struct Limits {
    long connect_timeout_ms = 30000;
    long stall_limit_ms = 60000; // a transfer that moves no byte for this long fails
};
Limits default_limits();
// Tests shorten the limits; the program keeps the defaults.
void set_default_limits(Limits limits);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    long timeout_ms = 0; // the whole exchange; 0: no limit
    long connect_timeout_ms = default_limits().connect_timeout_ms;
    long stall_limit_ms = default_limits().stall_limit_ms;
    bool follow_redirects = true;
};

struct ResponseHead {
    long status = 0;
    Headers headers;            // of the final response, names as received
    std::int64_t content_length = -1; // -1 when the response has none
    std::string effective_url;

    // First value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
    std::string body;
    // The body as text: the charset the response names (UTF-8 or Latin-1), else UTF-8;
    // undecodable bytes replaced.
    std::string text() const;
};

// What a streamed request does with the response as it arrives.
struct StreamHandler {
    // Called once, as soon as the final response's head has arrived (at the latest before
    // the first body byte, or at the end when the body is empty).
    // Answer false to stop the transfer without reading the body.
    std::function<bool(const ResponseHead&)> on_head;
    // Called for every chunk of the body. Answer false to stop the transfer.
    std::function<bool(std::string_view)> on_data;
    // Polled about every 100 ms while the transfer runs, also when nothing
    // arrives; true stops it.
    std::function<bool()> should_stop;
};

enum class StreamEnd { Completed, StoppedByHandler };

// Why a request failed, for the caller's own texts.
struct Error {
    std::string detail; // the client's detailed description
    bool stopped = false; // a handler or should_stop asked to stop
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Buffered request; the status is not judged.
    std::expected<Response, Error> fetch(const Request& request);
    // Streamed request; answers the head as far as it came.
    std::expected<ResponseHead, Error> stream(const Request& request, StreamHandler& handler);

    // Test builds may trust an extra CA bundle; the program never turns verification off.
    static void set_extra_ca_file(std::string path);

private:
    void* curl_;
    void* multi_; // holds the connections kept between requests
};

// Whether a URL's scheme is http or https.
bool is_http_url(std::string_view url);

// Parsed URL pieces (lower-cased scheme and host), or nothing when it does not parse.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = -1; // -1: none given
    std::string path;
};
std::optional<UrlParts> parse_url(std::string_view url);

// "application/x-www-form-urlencoded" body of name/value pairs.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace vh::http
