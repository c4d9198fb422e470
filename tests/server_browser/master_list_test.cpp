// The master server's list: the reply reader, the request and the 10-second cache.
#include "server_browser/master_list.hpp"

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/php.hpp"

namespace vh::server_browser {

// Defined in MasterServerEntry's namespace so gtest finds it by argument-dependent lookup and
// prints failing entries field by field.
void PrintTo(const MasterServerEntry& e, std::ostream* os) {
    *os << "{" << testing::PrintToString(e.id) << ", " << testing::PrintToString(e.ip) << ", " << e.port
        << ", " << e.official << ", " << e.min_level << ", " << e.max_level << "}";
}

namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using test::php_serialize;
using Entries = std::vector<MasterServerEntry>;

Result<Entries> parse(const std::string& body) {
    return parse_php_server_list(body);
}

// Scalars give their text: booleans as 0 or 1, doubles in plain decimal without an exponent and
// with "-0" kept, and a byte that is not UTF-8 as the three bytes of the replacement character.
// Null, array open and close, references and objects give empty text.
TEST(TokenToString, GivesEachTokenKindItsText) {
    struct Case {
        std::string serialized;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"b:0;", "0"},
        {"b:1;", "1"},
        {"i:-42;", "-42"},
        {"i:9223372036854775807;", "9223372036854775807"},
        {"d:3;", "3"},
        {"d:-0;", "-0"},
        {"d:0.1;", "0.1"},
        {"d:1.0E+21;", "1000000000000000000000"},
        {"d:1.5E-7;", "0.00000015"},
        {"s:3:\"a\xFF"
         "b\";",
         "a\xEF\xBF\xBD"
         "b"},
        {"N;", ""},
        {"a:0:{", ""},
        {"}", ""},
        {"r:1;", ""},
        {"O:8:\"stdClass\":0:{}", ""},
    };
    for (const auto& c : cases) {
        // Each case reads just the first token of its string.
        php::Tokenizer reader(c.serialized);
        auto t = reader.next();
        ASSERT_TRUE(t) << c.serialized << ": " << t.error();
        EXPECT_EQ(token_to_string(*t), c.text) << c.serialized;
    }
}

// Fields are read alike whether PHP wrote them as strings or numbers. A non-array entry is
// dropped. An empty array still yields an entry, with the default port 11235 and every other field
// empty or zero.
TEST(MasterListReply, ReadsTheRecordsPhpWrites) {
    auto body = php_serialize(R"([
        ["id" => "a1", "ip" => "203.0.113.1", "port" => "11236", "official" => "1", "minlevel" => "5", "maxlevel" => "30"],
        ["id" => "b2", "ip" => "203.0.113.2", "port" => 11237, "official" => 1, "minlevel" => 0, "maxlevel" => 4294967295],
        "not a record",
        ["ip" => "203.0.113.3", "port" => "+80"],
        [],
    ])");
    auto r = parse(body);
    ASSERT_TRUE(r) << body << ": " << r.error();
    // 4294967295 is the largest uint32 and fits the level fields.
    EXPECT_EQ(*r, (Entries{{"a1", "203.0.113.1", 11236, true, 5, 30},
                           {"b2", "203.0.113.2", 11237, true, 0, 4294967295u},
                           {"", "203.0.113.3", 80, false, 0, 0},
                           {"", "", 11235, false, 0, 0}}));
}

TEST(MasterListReply, UnreadableFieldsTakeTheirDefaults) {
    struct Case {
        std::string fields; // PHP array items
        MasterServerEntry entry;
    };
    // A port is taken only as decimal text of 0 to 65535, where a leading "+" and leading zeros
    // pass, or from a float or boolean. Official is set only by the exact text "1", true or 1.0.
    // Levels that are negative or above the uint32 range read as 0.
    const std::vector<Case> cases = {
        {R"("id" => "x")", {"x", "", 11235, false, 0, 0}},
        {R"("port" => "70000")", {"", "", 11235}},
        {R"("port" => "-1")", {"", "", 11235}},
        {R"("port" => "80a")", {"", "", 11235}},
        {R"("port" => "")", {"", "", 11235}},
        {R"("port" => "65535")", {"", "", 65535}},
        {R"("port" => "+080")", {"", "", 80}},
        {R"("port" => 3.0)", {"", "", 3}},
        {R"("port" => true)", {"", "", 1}},
        {R"("port" => null)", {"", "", 11235}},
        {R"("official" => "true")", {"", "", 11235, false}},
        {R"("official" => "01")", {"", "", 11235, false}},
        {R"("official" => "")", {"", "", 11235, false}},
        {R"("official" => true)", {"", "", 11235, true}},
        {R"("official" => 1.0)", {"", "", 11235, true}},
        {R"("minlevel" => "4294967296", "maxlevel" => "-5")", {"", "", 11235, false, 0, 0}},
        {R"("minlevel" => "+7", "maxlevel" => 4294967295)", {"", "", 11235, false, 7, 4294967295u}},
        {R"("ip" => "10.0.0.\u{e9}")", {"", "10.0.0.\xC3\xA9", 11235}},
        // Bytes that are not UTF-8 make no digit, no "1" and no key name.
        {R"("port" => "8\xff0", "official" => "1\xff", "minlevel" => "\xff7")", {"", "", 11235, false, 0}},
        {R"("i\xffd" => "x", "\xe9ip" => "y")", {"", "", 11235}},
        {R"("id" => "\xff")", {"\xEF\xBF\xBD", "", 11235}},
    };
    for (const auto& c : cases) {
        // Each case is wrapped as a list holding a single record.
        auto body = php_serialize("[[" + c.fields + "]]");
        auto r = parse(body);
        ASSERT_TRUE(r) << body << ": " << r.error();
        EXPECT_EQ(*r, Entries{c.entry}) << c.fields;
    }
}

TEST(MasterListReply, RefusesWhatIsNoList) {
    struct Case {
        std::string body;
        Result<Entries> answer;
    };
    // A top-level array whose only entry is no record gives an empty list, not an error.
    const std::vector<Case> cases = {
        {"a:0:{}", Entries{}},
        {"a:1:{i:0;s:1:\"x\";}", Entries{}},
        {"", fail("PHP parse error: unexpected end of input at offset 0")},
        {"s:4:\"list\";", fail("Expected PHP array at top level")},
        {"N;", fail("Expected PHP array at top level")},
        {"<!DOCTYPE html>", fail("PHP parse error: unexpected byte '<', expected a value at offset 0")},
        // More entries announced than present: the input ends early and no list comes out.
        {"a:2:{i:0;a:1:{s:2:\"id\";s:1:\"a\";}}",
         fail("PHP parse error: unexpected end of input at offset 33")},
        {"a:1:{i:0;a:1:{s:2:\"id\";b:2;}}",
         fail("PHP parse error: unexpected byte '2', expected '0' or '1' at "
              "offset 25")},
        // What follows the announced entries is not read.
        {"a:0:{}trailing garbage", Entries{}},
        {"a:1:{i:0;a:1:{s:2:\"id\";s:1:\"a\";}", Entries{{"a"}}},
        // Later equal keys win; a nested array is no field: it reads as empty text, its
        // contents count as further pairs of the record (the master server sends none).
        {"a:1:{i:0;a:3:{s:2:\"id\";s:1:\"a\";s:2:\"id\";i:2;s:2:\"ip\";a:1:{s:2:\"ip\";s:1:\"x\";}}}",
         Entries{{"2", ""}}},
        {"a:1:{i:0;a:3:{s:2:\"ip\";a:1:{s:2:\"id\";s:1:\"x\";}s:4:\"port\";i:80;}}",
         Entries{{"x", "", 11235}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.body), c.answer) << testing::PrintToString(c.body);
}

class MasterListFetch : public ::testing::Test {
  protected:
    HttpServer server;
    MasterCache cache;
    // A fixed clock the tests move by hand through config().now, so the cache age is exact.
    Instant now = Instant(std::chrono::hours(5));
    std::string body = "a:1:{i:0;a:2:{s:2:\"id\";s:1:\"a\";s:2:\"ip\";s:9:\"127.0.0.1\";}}";
    // The handler reads status and body through this on every request, so tests change the answer
    // between fetches.
    int status = 200;

    void SetUp() override {
        server.handle(std::string(master_list_path),
                      [this](const HttpRequest&) { return HttpResponse::text(status, body); });
    }
    MasterListConfig config() {
        MasterListConfig c;
        c.master_url = server.base_url();
        c.now = [this] { return now; };
        c.cache = &cache;
        c.timeout_ms = 30'000; // generous: only a test of the time-out itself shortens it
        return c;
    }
    std::size_t requests() const { return server.request_count(std::string(master_list_path)); }
};

// A 500 answer is still parsed into a list.
TEST_F(MasterListFetch, PostsTheFormAndAcceptsAnyStatus) {
    status = 500;
    auto r = fetch_master_list(config());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Entries{{"a", "127.0.0.1"}}));
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/irc_updater/svr_request_pub.php");
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body, "f=get_online");
}

TEST_F(MasterListFetch, AListIsReusedForTenSecondsAndNeverAfter) {
    ASSERT_TRUE(fetch_master_list(config()));
    body = "a:0:{}";
    now += std::chrono::milliseconds(9999); // 9 whole seconds: still fresh
    // The first fetch's list comes back even though the body has changed, and no new request is
    // made.
    EXPECT_EQ(fetch_master_list(config())->size(), 1u);
    EXPECT_EQ(requests(), 1u);

    now += std::chrono::milliseconds(1); // 10 seconds
    EXPECT_EQ(fetch_master_list(config())->size(), 0u);
    EXPECT_EQ(requests(), 2u);

    // A failed request after the list aged does not fall back to it, and leaves it in place.
    now += std::chrono::seconds(10);
    body = "s:5:\"error\";";
    EXPECT_EQ(fetch_master_list(config()), fail("Expected PHP array at top level"));
    EXPECT_EQ(requests(), 3u);
    // lock() yields the guarded slot; a stored entry holds the list and when it was stored.
    auto held = cache.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(**held);
    EXPECT_TRUE((**held)->list.empty());
    // The list that remains is the empty one from the second fetch, stored ten seconds before now.
    EXPECT_EQ((**held)->stored, now - std::chrono::seconds(10));
}

TEST_F(MasterListFetch, TransportAndBodyFailuresHaveTheirOwnPrefixes) {
    HttpResponse stalled = HttpResponse::text(200, body);
    stalled.head_delay_ms = -1;
    server.handle(std::string(master_list_path), [stalled](const HttpRequest&) { return stalled; });
    // A 500 ms limit, so the stalled answers fail quickly.
    auto short_wait = config();
    short_wait.timeout_ms = 500;
    auto r = fetch_master_list(short_wait);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Master server request failed: ")) << r.error();
    EXPECT_NE(r.error().find("Timeout was reached"), std::string::npos) << r.error();

    // The head arrives, then the body stalls past the time-out or the connection drops.
    HttpResponse body_stalls = HttpResponse::text(200, body);
    body_stalls.body_delay_ms = -1;
    HttpResponse body_dropped = HttpResponse::text(200, body);
    body_dropped.drop_after_head = true;
    // Both get the read-error prefix, not the request-error one, because the head arrived.
    for (const auto& late : {body_stalls, body_dropped}) {
        SCOPED_TRACE(late.drop_after_head ? "dropped" : "stalled");
        server.handle(std::string(master_list_path), [late](const HttpRequest&) { return late; });
        r = fetch_master_list(short_wait);
        ASSERT_FALSE(r);
        EXPECT_TRUE(
            r.error().starts_with("Failed to read master server response: error sending request for url ("))
            << r.error();
    }

    // One byte over the cap, which the message gives as 8388608 bytes.
    HttpResponse huge = HttpResponse::text(200, std::string(master_list_max_reply + 1, 'a'));
    server.handle(std::string(master_list_path), [huge](const HttpRequest&) { return huge; });
    EXPECT_EQ(fetch_master_list(config()),
              fail("Failed to read master server response: the response body is larger than 8388608 bytes"));

    server.stop();
    r = fetch_master_list(config());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Master server request failed: error sending request for url ("))
        << r.error();
    // None of the failures stored anything, so the cache is still empty.
    EXPECT_FALSE(*cache.lock().value()); // nothing was stored
}

TEST(GuardedTable, AHolderLeavingByAnExceptionPoisonsTheLock) {
    Guarded<int> table;
    // The guard is released at the end of this statement, so the lock works normally.
    EXPECT_TRUE(table.lock());
    try {
        // This guard is destroyed during unwinding, which poisons the lock; every later lock()
        // then returns the error instead.
        auto held = table.lock();
        **held = 5;
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    auto again = table.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

} // namespace
} // namespace vh::server_browser
