/*
 * Turns the page's JSON request object into a PageRequest and sends it, following redirects by
 * hand so that the scope check runs on every URL before it is fetched. page_request_from_json
 * checks the method against a fixed list and refuses header names or values that could break the
 * request's framing. page_http_fetch then loops over hops with the client's own redirect following
 * off, and resolves each Location against the current URL. The answer carries lower-cased header
 * names and a body as text or base64.
 */
#include "app/page_http.hpp"

#include <algorithm>

#include "core/bounded_fetch.hpp"
#include "core/text.hpp"

namespace vh::app {
namespace {

std::string resolve_location(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    auto parts = http::parse_url(base);
    if (!parts) return location;
    std::string origin = parts->scheme + "://" + parts->host;
    if (parts->port != -1) origin += ":" + std::to_string(parts->port);
    if (location.starts_with("//")) return parts->scheme + ":" + location;
    if (location.starts_with("/")) return origin + location;
    auto dir = parts->path.substr(0, parts->path.rfind('/') + 1);
    return origin + dir + location;
}

} // namespace

Result<PageRequest> page_request_from_json(const nlohmann::ordered_json& args) {
    PageRequest r;
    // Only a missing or non-string url fails here; other fields of the wrong type are ignored and
    // keep their defaults.
    if (!args.contains("url") || !args["url"].is_string()) return fail("The request has no URL.");
    r.url = args["url"].get<std::string>();
    if (args.contains("method") && args["method"].is_string()) r.method = args["method"].get<std::string>();
    static const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
    // The comparison is case-sensitive, so "get" is refused.
    if (std::find(std::begin(methods), std::end(methods), r.method) == std::end(methods)) {
        return fail("The request method is not supported.");
    }
    if (args.contains("headers") && args["headers"].is_object()) {
        for (auto& [k, v] : args["headers"].items()) {
            if (!v.is_string()) continue;
            auto value = v.get<std::string>();
            // A line break in a header would smuggle further headers into the request.
            if (k.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                return fail("The request has an invalid header.");
            }
            r.headers.emplace_back(k, value);
        }
    }
    if (args.contains("body") && args["body"].is_string()) r.body = args["body"].get<std::string>();
    // Only the exact string "binary" selects base64; any other value, or none, gives text.
    r.binary = args.contains("responseType") && args["responseType"] == "binary";
    if (args.contains("timeout") && args["timeout"].is_number_unsigned()) {
        r.timeout_ms = static_cast<long>(args["timeout"].get<std::uint64_t>());
    }
    return r;
}

Result<nlohmann::ordered_json> page_http_fetch(const HttpScope& scope, const PageRequest& request) {
    std::string url = request.url;
    http::Request req;
    req.method = request.method;
    req.headers = request.headers;
    req.body = request.body;
    req.timeout_ms = request.timeout_ms;
    // Redirects are followed in the loop below rather than by the client, so that each hop passes
    // the scope check first.
    req.follow_redirects = false;
    http::Client client;
    for (int hop = 0;; ++hop) {
        if (!scope.allows(url)) return fail("The URL `" + url + "` is outside the allowed HTTP scope.");
        req.url = url;
        auto resp = http::fetch_bounded(client, req, page_reply_max_bytes);
        if (!resp) return fail("The request to `" + url + "` failed: " + resp.error().detail);
        bool redirect = resp->status == 301 || resp->status == 302 || resp->status == 303 || resp->status == 307 ||
                        resp->status == 308;
        auto location = resp->header("location");
        if (!redirect || !location) {
            nlohmann::ordered_json headers = nlohmann::ordered_json::object();
            // If two header names differ only in case, the later one wins.
            for (const auto& [k, v] : resp->headers) headers[text::ascii_lower(k)] = v;
            return nlohmann::ordered_json{{"url", url}, {"status", resp->status}, {"headers", headers},
                                          {"body", request.binary ? text::base64_encode(resp->body) : resp->text()}};
        }
        // hop counts the redirects already followed. Hops 0 through 9 follow a redirect, so ten
        // are allowed and the eleventh fails; the error names the original URL.
        if (hop >= 10) return fail("Too many redirects from `" + request.url + "`.");
        std::string next = resolve_location(url, *location);
        if (text::ascii_lower(url).starts_with("https:") && !text::ascii_lower(next).starts_with("https:")) {
            return fail("The redirect from `" + url + "` to `" + next + "` leaves https.");
        }
        url = next;
        // A 303 always becomes a GET with no body, and 301 and 302 do so only after a POST. 307
        // and 308 keep the method and the body.
        if (resp->status == 303 || ((resp->status == 301 || resp->status == 302) && req.method == "POST")) {
            req.method = "GET";
            req.body.reset();
        }
    }
}

} // namespace vh::app
