// Game sign-in: the reply reader, the form sent, and the failures of the exchange.
#include "account/ms_auth.hpp"

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/credential_crypto.hpp"
#include "support/call_command.hpp"
#include "support/http_server.hpp"

namespace vh::account {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

// A well-formed reply with the given pairs (already serialized) inside.
std::string reply(int count, const std::string& pairs) {
    // Wraps the pairs in a PHP-serialized array with the given count, for example a:1:{ followed
    // by cookie_pair and }. Keeping the count right is the caller's job, and some cases set it on
    // purpose.
    return "a:" + std::to_string(count) + ":{" + pairs + "}";
}

} // namespace

// Readable failure messages for results (found by argument-dependent lookup).
void PrintTo(const Result<MsAuthResponse>& r, std::ostream* os) {
    // Prints either the error text or the cookie and account id, so a failing EXPECT_EQ on a
    // Result shows what was read.
    if (!r)
        *os << "error: " << testing::PrintToString(r.error());
    else
        *os << "cookie " << testing::PrintToString(r->cookie) << ", account " << r->account_id;
}

namespace {

// One pair as PHP serializes strings: s:length:"text"; where each length counts bytes, 6 for the
// key and 5 for the value.
const std::string cookie_pair = "s:6:\"cookie\";s:5:\"c00k1\";";

// Each body maps to an exact result. Parse errors name the byte offset where reading stopped: the
// third case fails at 18, the length of a:3:{ plus the 13-byte cookie key. A top-level value that
// is not an array is a format error, and cookie is checked before account_id. Account ids are
// accepted as integers or decimal strings with an optional plus sign, within the 32-bit signed
// range. So -2147483648 passes, while 2147483648, 4294967296, an empty string, a leading space,
// trailing letters and a double all fail.
TEST(MsAuthReply, AnswersTheCookieAndAccountIdOrTheRightText) {
    struct Case {
        std::string body;
        Result<MsAuthResponse> expected;
    };
    const std::vector<Case> cases = {
        {"", fail("PHP parse error: unexpected end of input at offset 0")},
        {"<html>", fail("PHP parse error: unexpected byte '<', expected a value at offset 0")},
        {"a:3:{s:6:\"cookie\";", fail("PHP parse error: unexpected end of input at offset 18")},
        {"s:2:\"ok\";", fail("Unexpected response format from master server")},
        {"i:1;", fail("Unexpected response format from master server")},
        {"a:0:{}", fail("Master server response missing cookie")},
        {reply(1, cookie_pair), fail("Master server response missing account_id")},
        {reply(1, "s:10:\"account_id\";i:42;"), fail("Master server response missing cookie")},
        // "error" wins over everything else; as an integer it is its decimal text.
        {reply(3, cookie_pair + "s:10:\"account_id\";i:42;s:5:\"error\";s:14:\"Wrong password\";"),
         fail("Wrong password")},
        {reply(1, "s:5:\"error\";i:403;"), fail("403")},
        // Values that do not enter the table are ignored, an "error" flag among them.
        {reply(3, "s:5:\"error\";b:0;" + cookie_pair + "s:10:\"account_id\";i:42;"),
         MsAuthResponse{"c00k1", 42}},
        {reply(3, cookie_pair + "s:10:\"account_id\";d:42;s:1:\"x\";N;"),
         fail("Master server response missing account_id")},
        {reply(2, cookie_pair + "s:10:\"account_id\";s:2:\"42\";"), MsAuthResponse{"c00k1", 42}},
        {reply(2, cookie_pair + "s:10:\"account_id\";s:2:\"+7\";"), MsAuthResponse{"c00k1", 7}},
        {reply(2, cookie_pair + "s:10:\"account_id\";i:-2147483648;"), MsAuthResponse{"c00k1", -2147483648}},
        {reply(2, cookie_pair + "s:10:\"account_id\";s:3:\"42a\";"),
         fail("Invalid account_id in MS response")},
        {reply(2, cookie_pair + "s:10:\"account_id\";i:4294967296;"),
         fail("Invalid account_id in MS response")},
        {reply(2, cookie_pair + "s:10:\"account_id\";i:2147483648;"),
         fail("Invalid account_id in MS response")},
        {reply(2, cookie_pair + "s:10:\"account_id\";s:0:\"\";"), fail("Invalid account_id in MS response")},
        {reply(2, cookie_pair + "s:10:\"account_id\";s:3:\" 42\";"),
         fail("Invalid account_id in MS response")},
        // The last of two equal keys counts; integer keys count as their text.
        {reply(3, cookie_pair + "s:10:\"account_id\";i:1;s:10:\"account_id\";i:2;"),
         MsAuthResponse{"c00k1", 2}},
    };
    // Each failure prints its body, since the table itself gives the cases no names.
    for (const auto& c : cases) {
        EXPECT_EQ(read_ms_auth_reply(c.body), c.expected) << testing::PrintToString(c.body);
    }
}

TEST(MsAuthReply, NestedArraysAreSkippedEvenWhenMalformedInside) {
    // Nested values, one array deeper, and two malformed scalars inside: the pairs
    // after the array are still read.
    auto body = reply(4, "s:4:\"info\";a:3:{i:0;b:7;i:1;i:x;i:2;a:1:{s:1:\"k\";a:0:{}}}" + cookie_pair +
                             "i:7;s:3:\"int\";s:10:\"account_id\";s:4:\"1001\";");
    // The outer count of 4 covers info, the cookie, the i:7 pair and account_id; the value "int"
    // under the integer key 7 is ignored.
    EXPECT_EQ(read_ms_auth_reply(body), (MsAuthResponse{"c00k1", 1001}));

    // A key PHP never writes: the pair is ignored and its array value is read as further pairs.
    auto odd = "a:3:{N;a:1:{s:6:\"cookie\";s:1:\"z\";s:10:\"account_id\";i:3;";
    // The input has no closing braces, yet the two keys read inside still give a complete result.
    EXPECT_EQ(read_ms_auth_reply(odd), (MsAuthResponse{"z", 3}));

    // Nothing behind the announced pairs is read.
    EXPECT_EQ(read_ms_auth_reply(reply(2, cookie_pair + "s:10:\"account_id\";i:5;") + "garbage"),
              (MsAuthResponse{"c00k1", 5}));

    // Invalid UTF-8 in the cookie is replaced.
    EXPECT_EQ(read_ms_auth_reply(reply(2, "s:6:\"cookie\";s:3:\"a\xFF"
                                          "b\";s:10:\"account_id\";i:5;")),
              (MsAuthResponse{"a\xEF\xBF\xBD"
                              "b",
                              5}));
}

// Builds 200000 nested one-element arrays, each holding key 0 and the next array, closed by 200000
// braces. Reading the pairs that follow proves the nesting is skipped without one stack frame per
// level.
TEST(MsAuthReply, DeepNestingIsSkippedWithoutRecursion) {
    std::string nested;
    for (int i = 0; i < 200000; ++i)
        nested += "a:1:{i:0;";
    nested += "N;" + std::string(200000, '}');
    auto body = reply(3, "s:1:\"n\";" + nested + cookie_pair + "s:10:\"account_id\";i:8;");
    EXPECT_EQ(read_ms_auth_reply(body), (MsAuthResponse{"c00k1", 8}));
    // A huge announced count inside a nested array ends with the input, not after 2^60 steps.
    EXPECT_EQ(read_ms_auth_reply("a:1:{s:1:\"n\";a:1152921504606846976:{i:0;N;"),
              fail("Master server response missing cookie"));
}

// Unreserved bytes A-Z, a-z, 0-9 and -._~ stay as they are; every other byte becomes %XX in upper
// case, for example space as %20 and + as %2B, multi-byte characters byte by byte.
TEST(PercentEncoding, KeepsUnreservedBytesAndEncodesTheRestInUpperCase) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("a b@c+d&e=f/%*"), "a%20b%40c%2Bd%26e%3Df%2F%25%2A");
    EXPECT_EQ(percent_encode("\xC3\xA9\xF0\x9F\x8E\xAE"), "%C3%A9%F0%9F%8E%AE");
    // The length argument keeps the NUL byte, which a plain literal would end at.
    EXPECT_EQ(percent_encode(std::string("\0\n", 2)), "%00%0A");
}

// Each test gets its own local HTTP server. ok_body has three pairs: the account id as a decimal
// string, and a nickname pair that the reader ignores.
class MsAuthExchange : public ::testing::Test {
  protected:
    HttpServer server;
    const std::string ok_body =
        reply(3, cookie_pair + "s:10:\"account_id\";s:4:\"1001\";s:8:\"nickname\";s:6:\"Tester\";");

    void answer(HttpResponse response) {
        // Every request to the sign-in path gets the same response; later calls within one test
        // are expected to replace the handler, as the status test relies on.
        server.handle(std::string(ms_auth_path), [response](const HttpRequest&) { return response; });
    }
};

TEST_F(MsAuthExchange, PostsTheFormWithTheUserNameAsEmail) {
    answer(HttpResponse::text(200, ok_body));
    // Spaces, @, +, &, = and % in the user name and password must all reach the server
    // percent-encoded.
    auto r = ms_authenticate(server.base_url(), "Tester Name@vornhold.test", "pa ss+&=%");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (MsAuthResponse{"c00k1", 1001}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/irc_updater/irc_requester.php");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    // The fields arrive in the order f, email, password, and the user name goes out as email.
    EXPECT_EQ(requests[0].body, "f=auth&email=Tester%20Name%40vornhold.test&password=pa%20ss%2B%26%3D%25");
}

TEST_F(MsAuthExchange, AStoredCredentialIsSentDecryptedAndAnythingElseAsTyped) {
    answer(HttpResponse::text(200, ok_body));
    // A value produced by encrypt has to be sent as its plaintext.
    auto stored = app::credential_crypto::encrypt("Tester-pass1");
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(ms_authenticate(server.base_url(), "tester", *stored));
    // Looks like a stored value but does not decrypt: sent unchanged.
    const std::string lookalike = "000000000000000000000000:00112233445566778899aabbccddeeff";
    ASSERT_TRUE(ms_authenticate(server.base_url(), "tester", lookalike));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "f=auth&email=tester&password=Tester-pass1");
    // The expectation goes through percent_encode so it does not restate the encoding.
    EXPECT_EQ(requests[1].body, "f=auth&email=tester&password=" + percent_encode(lookalike));
}

// The body is read the same way whatever the status: a 500 with a good body succeeds, and error
// pages fail as parse errors.
TEST_F(MsAuthExchange, TheStatusIsNotJudged) {
    answer(HttpResponse::text(500, ok_body));
    EXPECT_EQ(ms_authenticate(server.base_url(), "u", "p"), (MsAuthResponse{"c00k1", 1001}));
    answer(HttpResponse::text(200, ""));
    EXPECT_EQ(ms_authenticate(server.base_url(), "u", "p"),
              fail("PHP parse error: unexpected end of input at offset 0"));
    answer(HttpResponse::text(404, "<html>Not Found</html>"));
    EXPECT_EQ(ms_authenticate(server.base_url(), "u", "p"),
              fail("PHP parse error: unexpected byte '<', expected a value at offset 0"));
}

TEST_F(MsAuthExchange, TransportAndBodyFailuresHaveTheirOwnPrefixes) {
    const std::string request_failed = "Master server auth request failed: ";
    const std::string read_failed = "Failed to read MS auth response: ";
    struct Case {
        const char* what;
        HttpResponse response;
        std::string prefix;
        std::string detail;
        // Only the stalls wait for the time-out; the other cases get a generous one, so a
        // slow machine moving the large body is not taken for a stall.
        long timeout_ms = 30'000;
    };
    HttpResponse stalled = HttpResponse::text(200, ok_body);
    // The negative delay stands for a head that does not arrive within the 500 ms time-out of its
    // case.
    stalled.head_delay_ms = -1;
    HttpResponse cut = HttpResponse::text(200, "a:2:{s:6:\"coo");
    // The server's own Content-Length is turned off and one of 100 is announced over a much
    // shorter body, so the body ends early.
    cut.content_length = false;
    cut.headers.emplace_back("Content-Length", "100");
    // One byte over ms_auth_max_reply; the expected detail names the limit of 1048576 bytes.
    HttpResponse huge = HttpResponse::text(200, std::string(ms_auth_max_reply + 1, 'x'));
    // The head arrives, then the body stalls past the time-out or the connection drops.
    HttpResponse body_stalls = HttpResponse::text(200, ok_body);
    body_stalls.body_delay_ms = -1;
    HttpResponse body_dropped = HttpResponse::text(200, ok_body);
    body_dropped.drop_after_head = true;
    const std::vector<Case> cases = {
        {"time-out", stalled, request_failed, "Timeout was reached", 500},
        {"body stalls after the head", body_stalls, read_failed, "Timeout was reached", 500},
        {"connection drops after the head", body_dropped, read_failed, "error sending request for url"},
        {"body cut short", cut, read_failed, "Transferred a partial file"},
        {"body too large", huge, read_failed, "the response body is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        answer(c.response);
        // Each failure must start with the prefix of its phase (request or body) and contain the
        // transport's detail.
        auto r = ms_authenticate(server.base_url(), "u", "secret-password", c.timeout_ms);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.what << ": " << r.error();
        EXPECT_NE(r.error().find(c.detail), std::string::npos) << c.what << ": " << r.error();
        // The password must never appear in an error, whatever the failure.
        EXPECT_EQ(r.error().find("secret-password"), std::string::npos) << c.what;
    }
    // Once the server has stopped, the connection is refused, and the error carries the full
    // request URL.
    server.stop();
    auto refused = ms_authenticate(server.base_url(), "u", "p");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(request_failed + "error sending request for url (" +
                                            server.base_url() + "/irc_updater/irc_requester.php)"))
        << refused.error();
}

// ms_authenticate is registered as an async command that does not wait for initialization.
// Argument errors name both the key and the command: first a missing password, then a username
// that is a number.
TEST(MsAuthCommand, IsAnAsynchronousRowWithTwoRequiredTexts) {
    auto table = app::make_command_table();
    const auto* row = table.find("ms_authenticate");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, app::CommandKind::Async);
    EXPECT_FALSE(row->waits_for_init);
    test::FakeHost host;
    app::State state;
    EXPECT_EQ(test::call_command(table, host, state, "ms_authenticate", {{"username", "u"}}),
              fail("invalid args `password` for command `ms_authenticate`: command ms_authenticate missing "
                   "required key password"));
    EXPECT_EQ(
        test::call_command(table, host, state, "ms_authenticate", {{"username", 5}, {"password", "p"}}),
        fail("invalid args `username` for command `ms_authenticate`: invalid type: integer `5`, expected a "
             "string"));
}

} // namespace
} // namespace vh::account
