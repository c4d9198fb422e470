// The HTTP client's limits against a local server: no request waits for ever.
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "support/http_server.hpp"

namespace vh::test {
namespace {

// Sets only the URL; every other field keeps the default of http::Request.
http::Request get(const std::string& url) {
    http::Request r;
    r.url = url;
    return r;
}

TEST(HttpLimits, ATransferThatReceivesNothingFailsAfterTheStallLimit) {
    HttpServer server;
    // The second value, 1000 ms, is the stall limit that the expected message reports as "1
    // second". The first, 30000, is the connect limit (ConnectingHasATimeOut lowers it to make
    // connecting fail), kept large here so only the stall can end the transfer.
    ScopedHttpLimits limits({30000, 1000});
    struct Case {
        std::string name;
        HttpResponse response;
    };
    HttpResponse no_head, no_body;
    // -1 keeps the head from being sent at all, so nothing follows the request. no_body gets its
    // head and then waits for a body held back the same way.
    no_head.head_delay_ms = -1;
    no_body.body = "never sent";
    no_body.body_delay_ms = -1;
    for (const auto& c : std::vector<Case>{{"no head", no_head}, {"no body", no_body}}) {
        SCOPED_TRACE(c.name);
        // The handler is replaced on each round, and the response is captured by value so the
        // handler does not refer to the loop variable.
        server.handle("/stall", [r = c.response](const HttpRequest&) { return r; });
        http::Client client;
        http::StreamHandler handler;
        auto r = client.stream(get(server.url("/stall")), handler);
        ASSERT_FALSE(r);
        // stopped is false because the limit ended the transfer. In HttpStream below, a handler
        // that returns false makes it true.
        EXPECT_FALSE(r.error().stopped);
        EXPECT_EQ(r.error().detail, "error sending request for url (" + server.url("/stall") +
                                        "): Timeout was reached: nothing was received for 1 second");
    }
}

TEST(HttpLimits, ASlowButSteadyTransferIsNoStall) {
    HttpServer server;
    ScopedHttpLimits limits({30000, 1000});
    server.handle("/slow", [](const HttpRequest&) {
        HttpResponse r;
        r.body = std::string(6000, 's');
        // The whole reply takes three times the 1000 ms stall limit, but a chunk arrives every 50
        // ms, so the stall clock never runs out and the fetch succeeds.
        r.bytes_per_second = 2000; // 100 bytes every 50 ms: three seconds in all
        return r;
    });
    http::Client client;
    auto r = client.fetch(get(server.url("/slow")));
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(r->body, std::string(6000, 's'));
}

// A listener whose queue is full drops further connection attempts, so connecting
// to it never completes by itself.
TEST(HttpLimits, ConnectingHasATimeOut) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 lets the single filler connection below occupy the queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    // bind used port 0 from the zeroed address, so the port the system picked is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // Here only the 500 ms connect limit can end the attempt; the stall limit is a minute.
    ScopedHttpLimits limits({500, 60000});
    http::Client client;
    // filler and listener are closed only after the fetch, so the queue stays full for the whole
    // attempt.
    auto r = client.fetch(get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
    ::close(filler);
    ::close(listener);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detail.find("Timeout was reached"), std::string::npos) << r.error().detail;
}

TEST(BoundedFetch, ALargerReplyFailsWithItsStatusAndTheCap) {
    HttpServer server;
    // 1001 bytes is one over the cap of 1000, and the 404 status must survive the failure. The
    // /fits reply sits exactly at the cap and is accepted.
    server.serve_text("/big", std::string(1001, 'b'), 404);
    server.serve_text("/fits", std::string(1000, 'f'));
    auto big = http::fetch_bounded(get(server.url("/big")), 1000);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().stage, http::BoundedFetchError::Stage::Body);
    EXPECT_EQ(big.error().status, 404);
    EXPECT_EQ(big.error().detail, "the response body is larger than 1000 bytes");
    http::Client client;
    // This is the overload that takes a caller's client; the call above creates its own.
    auto fits = http::fetch_bounded(client, get(server.url("/fits")), 1000);
    ASSERT_TRUE(fits) << fits.error().detail;
    EXPECT_EQ(fits->body.size(), 1000u);
}

TEST(HttpStream, TheFinalHeadIsHandedOverWhenItArrivesNotAtTheFirstBodyByte) {
    HttpServer server;
    // Before the head is handed over the body would have to come or the stall limit pass.
    ScopedHttpLimits limits({30000, 20000});
    HttpResponse late_body = HttpResponse::text(200, "never sent");
    late_body.body_delay_ms = -1;
    server.handle("/late", [late_body](const HttpRequest&) { return late_body; });
    server.handle("/moved", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(302, "");
        r.headers.emplace_back("Location", "/late");
        return r;
    });
    for (const char* path : {"/late", "/moved"}) {
        SCOPED_TRACE(path);
        std::vector<long> heads;
        std::string url;
        http::StreamHandler handler;
        handler.on_head = [&](const http::ResponseHead& head) {
            heads.push_back(head.status);
            url = head.effective_url;
            // Returning false stops the transfer at the head, so the stream fails with stopped
            // set. For /moved, only the head after the redirect is seen, with the redirected URL.
            return false;
        };
        http::Client client;
        auto r = client.stream(get(server.url(path)), handler);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().stopped) << r.error().detail;
        EXPECT_EQ(heads, std::vector<long>{200}); // the redirect's own head is not handed over
        EXPECT_EQ(url, server.url("/late"));
    }
}

TEST(BoundedFetch, ABodyThatStallsOrDropsAfterTheHeadIsAFailureToReadTheBody) {
    HttpServer server;
    ScopedHttpLimits limits({30000, 1000});
    // Both a stalled body and a connection dropped after the head fail at the Body stage, and each
    // still carries the 201 status from the head that did arrive.
    HttpResponse stalls = HttpResponse::text(201, "never sent");
    stalls.body_delay_ms = -1;
    HttpResponse drops = HttpResponse::text(201, "never sent");
    drops.drop_after_head = true;
    for (const auto& response : {stalls, drops}) {
        SCOPED_TRACE(response.drop_after_head ? "dropped" : "stalled");
        server.handle("/late", [response](const HttpRequest&) { return response; });
        auto r = http::fetch_bounded(get(server.url("/late")), 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, http::BoundedFetchError::Stage::Body) << r.error().detail;
        EXPECT_EQ(r.error().status, 201);
    }
}

} // namespace
} // namespace vh::test
