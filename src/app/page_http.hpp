#pragma once
// The page's own HTTP requests (web API, change logs), limited to the HTTP scope.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "app/page_scope.hpp"
#include "core/http.hpp"
#include "core/result.hpp"

namespace vh::app {

// The page's answers are held in memory (and images travel as base64 text);
// a larger reply fails the request.
inline constexpr std::size_t page_reply_max_bytes = 32u << 20;

struct PageRequest {
    std::string url;
    std::string method = "GET";
    http::Headers headers;
    std::optional<std::string> body;
    long timeout_ms = 0;
    bool binary = false; // answer the body as base64 (images)
};

// Reads the page's request object: {url, method, headers, body, timeout}.
Result<PageRequest> page_request_from_json(const nlohmann::ordered_json& args);

// Sends the request, following redirects only while every hop stays inside the scope
// (and never from https down to http). Answers {url, status, headers, body}. Error
// texts name the URL, never the request's headers or body.
Result<nlohmann::ordered_json> page_http_fetch(const HttpScope& scope, const PageRequest& request);

} // namespace vh::app
