// The game-server status query: reply decoding, colour codes, and real datagrams on loopback.
#include "server_browser/udp_query.hpp"

#include <gtest/gtest.h>

#include "udp_responder.hpp"

namespace vh::server_browser {
namespace {

using test::status_reply;
using test::StatusFields;
using test::UdpResponder;

// Bytes that are not valid UTF-8 come out of decoding as this character.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

// Turns a test string into the byte span the parser takes.
std::optional<UdpServerInfo> parse(const std::string& bytes) {
    return parse_status_reply(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(ReadCString, ReadsUpToTheFirstZeroInsideTheReceivedLength) {
    // 11 bytes with the embedded zeros counted. The answer's second value is the index just past
    // the zero found, e.g. start 0 reads "ab" and gives 3.
    const std::string buf("ab\0\0c\xFF\0tail", 11);
    auto bytes = reinterpret_cast<const std::uint8_t*>(buf.data());
    using Answer = std::optional<std::pair<std::string, std::size_t>>;
    struct Case {
        std::size_t length, start;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {11, 0, std::pair{std::string("ab"), std::size_t{3}}},
        {11, 3, std::pair{std::string(""), std::size_t{4}}},
        {11, 4, std::pair{"c" + R, std::size_t{7}}},
        {11, 7, std::nullopt},  // "tail" has no terminator
        {6, 4, std::nullopt},   // the zero lies beyond the received length
        {11, 11, std::nullopt}, // at the end
        {11, 12, std::nullopt}, // beyond the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_cstring(bytes, c.length, c.start), c.answer) << c.length << " " << c.start;
}

// A caret drops itself and the whole UTF-8 character after it. For example, in "a^^^b" the first
// caret takes the second, the third takes "b", leaving "a". A trailing caret, and a caret before a
// newline, stay.
TEST(ColourCodes, ACaretTakesTheWholeCharacterAfterIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"^1Red^7Team", "RedTeam"},
        {"^^x", "x"},
        {"a^^^b", "a"},
        {"end^", "end^"},
        {"a^\nb", "a^\nb"},
        {"^\xC3\xA9t\xC3\xA9", "t\xC3\xA9"},
        {"^\xF0\x9F\x8E\xAEx", "x"},
        {"^" + R + "x", "x"},
        {"no codes", "no codes"},
        {"", ""},
        {"^", "^"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(strip_colour_codes(in), out) << testing::PrintToString(in);
}

TEST(StatusReply, DecodesEveryFieldAndStripsTheKeptTexts) {
    StatusFields f;
    f.name = "^1Red^7 Arena";
    f.players = 7;
    f.max_players = 16;
    f.game_time = "^312:30";
    f.map = "^2frost";
    f.next_map = "dunes";
    f.location = "^5EU West";
    f.min_players = 4;
    // Colour codes in this text are never checked, so the expected value leaves it out.
    f.extra = "^9kept raw";
    f.version = "^71.0.4.2";
    // Any non-zero byte counts as passworded.
    f.passworded = 5;
    // Bytes after the passworded byte are ignored.
    auto info = parse(status_reply(f) + "ignored trailing bytes");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info,
              (UdpServerInfo{"Red Arena", "12:30", "frost", "dunes", "EU West", "1.0.4.2", true, 7, 16, 4}));

    f.passworded = 0;
    f.name = "^\xFF"
             "ad\xFE";
    info = parse(status_reply(f));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->passworded);
    EXPECT_EQ(info->name, "ad" + R); // decoded first, then the caret takes the replacement character
}

TEST(StatusReply, ShortOrForeignRepliesGiveNoAnswer) {
    // The default fields give a complete reply, the reference that the truncated cases below are
    // cut from.
    const std::string full = status_reply(StatusFields{});
    std::string echo = full;
    // Changes one header byte, so the header no longer matches the expected reply header.
    echo[7] = '\x01';
    const std::string header = full.substr(0, 12);
    // Offsets inside the default reply: name "Server" ends at 18; the two counts at 19, 20;
    // four texts up to the location's zero at 42; min players 43, unused 44; extra, version.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"11 bytes", full.substr(0, 11)},
        {"header only", header},
        {"an echo of the request", echo},
        {"name without its zero", full.substr(0, 18)},
        {"one byte after the name", full.substr(0, 20)},
        {"one byte after the location", full.substr(0, 44)},
        {"no passworded byte", full.substr(0, full.size() - 1)},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE(parse(bytes)) << what;
    // The full reply parses, so each failure above comes from its cut or its changed byte alone.
    EXPECT_TRUE(parse(full));
}

TEST(UdpQuery, AsksWithTheFixedRequestAndMeasuresThePing) {
    StatusFields f;
    f.name = "^3Loopback";
    f.players = 3;
    auto server = UdpResponder::answering(f);
    // The responder waits 30 ms before replying, so the measured ping has a lower bound.
    server.set_delay(std::chrono::milliseconds(30));
    auto answer = query_server_udp("127.0.0.1", server.port(), std::chrono::milliseconds(2000));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->info.name, "Loopback");
    EXPECT_EQ(answer->info.players, 3);
    EXPECT_GE(answer->ping_ms, 30u);
    EXPECT_LT(answer->ping_ms, 2000u);
    auto requests = server.requests();
    // The request is sent once, and its bytes are exactly `status_request`.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              std::string(reinterpret_cast<const char*>(status_request.data()), status_request.size()));
}

TEST(UdpQuery, FailuresGiveNoAnswer) {
    const auto timeout = std::chrono::milliseconds(300);
    auto silent = UdpResponder::silent();
    EXPECT_FALSE(query_server_udp("127.0.0.1", silent.port(), timeout));
    // A silent server is not asked a second time before the time-out.
    EXPECT_EQ(silent.requests().size(), 1u); // sent once, never again

    auto garbled = UdpResponder([](const std::string& request) { return request; }); // echoes the request
    EXPECT_FALSE(query_server_udp("127.0.0.1", garbled.port(), timeout));

    // An answer from another port than the one asked is not taken for the server's.
    auto stranger = UdpResponder::answering(StatusFields{});
    stranger.set_answer_from_other_port(true);
    EXPECT_FALSE(query_server_udp("127.0.0.1", stranger.port(), timeout));
    EXPECT_EQ(stranger.requests().size(), 1u);

    // IPv6 literals, an empty host, a host with a port, and port 0 each give no answer.
    EXPECT_FALSE(query_server_udp("::1", silent.port(), timeout));
    EXPECT_FALSE(query_server_udp("[::1]", silent.port(), timeout));
    EXPECT_FALSE(query_server_udp("", silent.port(), timeout));
    EXPECT_FALSE(query_server_udp("127.0.0.1:" + std::to_string(silent.port()), silent.port(), timeout));
    EXPECT_FALSE(query_server_udp("127.0.0.1", 0, timeout));
}

TEST(UdpQuery, ASilentServerGivesNoAnswerAfterTheReadTimeOut) {
    auto silent = UdpResponder::silent();
    auto start = std::chrono::steady_clock::now();
    // No time-out argument, so the default one applies.
    EXPECT_FALSE(query_server_udp("127.0.0.1", silent.port()));
    // The default time-out elapsed (a lower bound, not a speed target).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

} // namespace
} // namespace vh::server_browser
