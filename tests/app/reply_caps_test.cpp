// Replies that are held in memory whole are capped, each with a clear error.
#include <gtest/gtest.h>

#include <functional>

#include "app/launcher_update.hpp"
#include "app/page_http.hpp"
#include "game/manifest.hpp"
#include "game/uninstall.hpp"
#include "game/version.hpp"
#include "support/http_server.hpp"

namespace vh::test {
namespace {

TEST(ReplyCaps, ALargerReplyFailsWithTheCapInsteadOfFillingMemory) {
    HttpServer server;
    struct Case {
        std::string what;
        std::string path;
        std::size_t cap;
        std::function<std::string(const std::string& url)> call; // the error text, "" on success
        std::string error;                                       // after the URL is filled in
    };
    auto error_of = [](const auto& r) { return r ? std::string() : r.error(); };
    const std::vector<Case> cases = {
        {"version file", "/version.txt", game::version_max_bytes,
         [&](const std::string& url) { return error_of(game::fetch_remote_version(url)); },
         "Failed to read remote version response.\nthe response body is larger than 65536 bytes"},
        {"game manifest", "/manifest.json", game::manifest_max_bytes,
         [&](const std::string& url) { return error_of(game::fetch_manifest(url)); },
         "Failed to read manifest response.\nthe response body is larger than 33554432 bytes"},
        {"launcher update", "/api/launcherupdates/latest", app::update_reply_max_bytes,
         [&](const std::string&) { return error_of(app::check_launcher_update(server.base_url(), "1.0.0", "c29tZSBrZXk=")); },
         "Could not read the update server's answer: the response body is larger than 1048576 bytes"},
        {"page request", "/api/news", app::page_reply_max_bytes,
         [&](const std::string& url) {
             app::PageRequest request;
             request.url = url;
             return error_of(
                 app::page_http_fetch(app::HttpScope(server.base_url(), server.base_url()), request));
         },
         "The request to `URL` failed: the response body is larger than 33554432 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto url = server.url(c.path);
        server.serve_text(c.path, std::string(c.cap + 1, ' '));
        auto expected = c.error;
        if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, url);
        EXPECT_EQ(c.call(url), expected);
    }
    // Up to the cap the reply is read (and then judged on its content).
    server.serve_text("/version.txt", std::string(game::version_max_bytes - 8, ' ') + "1.0.4.2\n");
    EXPECT_EQ(game::fetch_remote_version(server.url("/version.txt")), "1.0.4.2");
}

} // namespace
} // namespace vh::test
