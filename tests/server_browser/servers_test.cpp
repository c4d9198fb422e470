// The merged server records: ping history, last-seen records, list order and the command.
#include "server_browser/servers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/commands.hpp"
#include "support/call_command.hpp"
#include "support/http_server.hpp"
#include "udp_responder.hpp"

namespace vh::server_browser {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using namespace std::chrono_literals;

// After trimming, only an empty text, a zero time of "0:00" or "00:00", or exactly "Waiting" means
// not in game. Case counts ("waiting" is in game), and so do extra digits ("000:00") or trailing
// marks ("Waiting!").
TEST(InGame, OnlyAnEmptyOrWaitingGameTimeIsNotInGame) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"   ", false},
        {"0:00", false},
        {"00:00", false},
        {" Waiting \t", false},
        {"Waiting", false},
        {"1:00", true},
        {"waiting", true},
        {"12:30", true},
        {"0:01", true},
        {"000:00", true},
        {"Waiting!", true},
        {"\xC2\xA0"
         "0:00\xE2\x80\x83",
         false},
    };
    // Printing the escaped input tells which case failed, including those whose bytes would not
    // show.
    for (const auto& [time, in_game] : cases)
        EXPECT_EQ(is_in_game(time), in_game) << testing::PrintToString(time);
}

// Master list and UDP answers under the test's control, and a clock it moves.
class ServersTest : public ::testing::Test {
  protected:
    // Serves the master list on loopback. Its handler rebuilds the body from `listed` at each
    // request, so a test changes the list between rounds.
    HttpServer master;
    // Owned by the fixture and passed by pointer in every config, so history and last-seen records
    // carry over from round to round within one test.
    MasterCache cache;
    PingHistory history;
    LastSeen seen;
    // Starts an hour in, so a one-minute look-back never reaches before the clock's origin unless
    // a test sets it lower.
    Instant now = Instant(1h);
    // Guards the fields below, which the master handler and the query callback read while the test
    // writes them.
    std::mutex mutex;
    std::vector<std::string> listed;            // server ids, each at 127.0.0.1 with port 1000 + index
    std::map<std::string, std::uint32_t> pings; // ids that answer, with their ping
    std::size_t queries = 0;
    bool round_fails = false; // the round throws instead of answering

    // Also called again by the error test, to put the list route back after it was replaced with
    // fixed text.
    void SetUp() override {
        master.handle(std::string(master_list_path), [this](const HttpRequest&) {
            std::lock_guard lock(mutex);
            // Writes a PHP-serialised array with byte-exact lengths. For example, `listed` {"a"}
            // gives a:1:{i:0;a:2:{s:2:"id";s:1:"a";s:4:"port";s:4:"1000";}}.
            std::string body = "a:" + std::to_string(listed.size()) + ":{";
            for (std::size_t i = 0; i < listed.size(); ++i) {
                auto port = std::to_string(1000 + i);
                body += "i:" + std::to_string(i) + ";a:2:{s:2:\"id\";s:" + std::to_string(listed[i].size()) +
                        ":\"" + listed[i] + "\";s:4:\"port\";s:" + std::to_string(port.size()) + ":\"" +
                        port + "\";}";
            }
            return HttpResponse::text(200, body + "}");
        });
    }

    // Built fresh for each fetch, but every config points at this fixture's clock, cache, history
    // and last-seen table.
    FetchServersConfig config() {
        FetchServersConfig c;
        c.master.master_url = master.base_url();
        c.master.now = [this] { return now; };
        c.master.cache = &cache;
        c.ping_history = &history;
        c.last_seen = &seen;
        // Answers by port instead of by network. `port - 1000` maps each target back to its list
        // index, and every target asked is counted in `queries`.
        c.query = [this](const std::vector<UdpTarget>& targets) {
            std::lock_guard lock(mutex);
            if (round_fails) throw std::runtime_error("a round that fails to complete");
            std::vector<std::optional<UdpAnswer>> answers;
            for (const auto& target : targets) {
                ++queries;
                // `at` throws if a port falls outside the current list.
                const auto& id = listed.at(target.port - 1000);
                auto it = pings.find(id);
                if (it == pings.end()) {
                    // An empty optional is a server that did not answer in this round.
                    answers.emplace_back();
                    continue;
                }
                UdpServerInfo info;
                info.name = "Server " + id;
                // "5:00" is an in-game time, so each answering server is recorded as in game.
                info.game_time = "5:00";
                info.map = "map of " + id;
                answers.push_back(UdpAnswer{info, it->second});
            }
            return answers;
        };
        return c;
    }

    // One round, `advance` after the previous one. Each server shows as "id:ping" or "id:off".
    std::vector<std::string> round(std::chrono::milliseconds advance = 10s) {
        // The clock moves before the fetch, so by default rounds are 10 s apart.
        now += advance;
        auto r = fetch_servers(config());
        EXPECT_TRUE(r) << r.error();
        std::vector<std::string> out;
        if (!r) return out;
        for (const auto& e : *r)
            out.push_back(e.id + ":" + (e.online ? std::to_string(e.ping) : "off"));
        return out;
    }
    using V = std::vector<std::string>;
};

TEST_F(ServersTest, TheLowestPingOfTheLastMinuteIsShown) {
    listed = {"a"};
    pings = {{"a", 80}};
    EXPECT_EQ(round(), V{"a:80"});
    pings = {{"a", 40}};
    EXPECT_EQ(round(), V{"a:40"});
    pings = {{"a", 120}};
    EXPECT_EQ(round(), V{"a:40"});
    // 50 seconds after the 40 ms sample it still counts; at 61 seconds it is gone.
    pings = {{"a", 130}};
    // Samples so far: 80 at 10 s, 40 at 20 s, 120 at 30 s, and 130 at 70 s. The round after this
    // one, at 81 s, has its cutoff at 21 s and leaves 120, 130 and 130, so the lowest is 120.
    EXPECT_EQ(round(40s), V{"a:40"});
    EXPECT_EQ(round(11s), V{"a:120"}); // the samples of 80 and 40 are older than a minute
}

TEST_F(ServersTest, TheCommandAnswersEveryRecordInListOrderAsJson) {
    listed = {"b", "a", "c", "d"};
    pings = {{"a", 25}, {"b", 7}, {"d", 90}};
    // `c` has never answered, so it is not listed yet.
    EXPECT_EQ(round(), (V{"b:7", "a:25", "d:90"}));
    pings = {{"a", 30}, {"c", 12}};
    now += 10s;
    // The command's call below runs at this same clock with the same answers, so its JSON must
    // match this result entry for entry. It lists b and d offline with their last records, a and c
    // online.
    auto expected = fetch_servers(config());
    ASSERT_TRUE(expected) << expected.error();
    pings = {{"a", 30}, {"c", 12}}; // the same round again, now through the command table

    app::CommandTable table;
    // The command builds its config through this lambda, so it works on the fixture's clock and
    // tables.
    register_server_browser_commands(table, [this] { return config(); });
    test::FakeHost host;
    app::State state;
    auto answer = test::call_command(table, host, state, "fetch_servers");
    ASSERT_TRUE(answer) << answer.error();
    app::Json want = app::Json::array();
    for (const auto& e : *expected)
        want.push_back(server_entry_json(e));
    // Comparing whole dumps checks the order and every field of each entry.
    EXPECT_EQ(answer->dump(), want.dump());
    ASSERT_EQ(answer->size(), 4u);
    EXPECT_EQ((*answer)[1]["name"], "Server a");
    EXPECT_EQ((*answer)[3]["online"], false);
}

TEST_F(ServersTest, ASilentServerStaysOfflineWithItsLastRecord) {
    listed = {"a", "b"};
    pings = {{"a", 25}};
    // The first round records a at 10 s with ping 25.
    EXPECT_EQ(round(), (V{"a:25"})); // b was never seen: left out
    pings = {};
    now += 10s;
    auto r = fetch_servers(config());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_FALSE((*r)[0].online);
    // An offline entry reports ping 0 but keeps the name, map and in-game flag of its last answer.
    EXPECT_EQ((*r)[0].ping, 0u);
    EXPECT_EQ((*r)[0].name, "Server a");
    EXPECT_EQ((*r)[0].map, "map of a");
    EXPECT_TRUE((*r)[0].in_game);
    // Back online within the minute: its old sample still counts.
    pings = {{"a", 90}};
    // The 25 ms sample from 20 s earlier is still inside the minute and beats 90.
    EXPECT_EQ(round(), V{"a:25"});
}

TEST_F(ServersTest, AServerLeavingTheListIsForgottenAtOnce) {
    listed = {"a", "b"};
    pings = {{"a", 30}, {"b", 10}};
    EXPECT_EQ(round(), (V{"a:30", "b:10"}));
    listed = {"a"};
    // `b` is gone from the list, so it is not shown even though its last record was fresh.
    EXPECT_EQ(round(), V{"a:30"});
    // Listed again: no history and no last record.
    listed = {"a", "b"};
    pings = {{"a", 30}, {"b", 70}};
    // 70, not the old 10: b's ping history was dropped when it left the list.
    EXPECT_EQ(round(), (V{"a:30", "b:70"}));
    listed = {"a"};
    // Drops b once more, so the last step shows that b's last record was cleared too.
    round();
    listed = {"a", "b"};
    pings = {{"a", 30}};
    // A silent b with a cleared record is left out, not shown offline.
    EXPECT_EQ(round(), V{"a:30"});
}

TEST_F(ServersTest, TheListOrderIsKeptAndEveryServerIsAskedOnce) {
    listed = {"z", "m", "a", "q"};
    pings = {{"z", 5}, {"m", 300}, {"a", 1}, {"q", 60}};
    EXPECT_EQ(round(), (V{"z:5", "m:300", "a:1", "q:60"}));
    // Four servers, four queries: one per listed server per round.
    EXPECT_EQ(queries, 4u);
}

TEST_F(ServersTest, NobodyAnsweringIsAnEmptyListNotAnError) {
    listed = {"a", "b"};
    // Neither a round with no answers nor an empty list makes the fetch fail; `round()` asserts
    // success.
    EXPECT_EQ(round(), V{});
    listed = {};
    EXPECT_EQ(round(), V{});
}

TEST_F(ServersTest, AYoungClockDropsNoSample) {
    // Below one minute, a sample is dropped only once it lies more than a minute before now.
    now = Instant(5s);
    listed = {"a"};
    pings = {{"a", 40}};
    EXPECT_EQ(round(0s), V{"a:40"});
    pings = {{"a", 80}};
    EXPECT_EQ(round(54s), V{"a:40"}); // 59 s since the clock's origin: no cutoff yet
    pings = {{"a", 90}};
    EXPECT_EQ(round(7s), V{"a:80"}); // 66 s: the sample at 5 s is older than the cutoff
}

TEST_F(ServersTest, ARoundThatFailsToCompleteLeavesEveryServerUnanswered) {
    listed = {"a", "b"};
    pings = {{"a", 20}, {"b", 30}};
    EXPECT_EQ(round(), (V{"a:20", "b:30"}));
    round_fails = true;
    // A query round that throws shows each known server offline, not an error.
    EXPECT_EQ(round(), (V{"a:off", "b:off"}));
}

TEST_F(ServersTest, TwoListedServersWithOneIdShareTheirRecord) {
    listed = {"a", "a"};
    pings = {{"a", 50}};
    // Both list slots share the id's record, so each shows the same ping.
    EXPECT_EQ(round(), (V{"a:50", "a:50"}));
}

TEST_F(ServersTest, MasterListErrorsAndPoisonedTablesAreTheOnlyErrors) {
    // A serialised string where an array is expected: the master list's parse error is passed
    // through unchanged.
    master.serve_text(std::string(master_list_path), "s:3:\"off\";");
    now += 10s;
    EXPECT_EQ(fetch_servers(config()), fail("Expected PHP array at top level"));

    // Puts the normal list route back before the lock checks.
    SetUp();
    listed = {"a"};
    pings = {{"a", 20}};
    // Takes a table's lock and throws while holding it; the failures expected below show that the
    // table counts as poisoned afterwards.
    auto poison = [](auto& table) {
        try {
            auto held = table.lock();
            throw std::runtime_error("a task failed while holding the table");
        } catch (const std::runtime_error&) {
        }
    };
    poison(seen);
    now += 10s;
    EXPECT_EQ(fetch_servers(config()), fail("poisoned lock: another task failed inside"));
    // The samples taken before LAST_SEEN was found poisoned remain.
    {
        auto held = history.lock();
        ASSERT_TRUE(held);
        ASSERT_TRUE(**held);
        // The round stored a's sample before it failed on the last-seen table.
        EXPECT_EQ((**held)->at("a").size(), 1u);
    }
    // A poisoned history table fails the fetch the same way.
    poison(history);
    EXPECT_EQ(fetch_servers(config()), fail("poisoned lock: another task failed inside"));
}

// Real game servers on loopback, listed by a master server on loopback.
TEST(FetchServersOnLoopback, MergesTheListWithTheServersOwnAnswers) {
    test::StatusFields red;
    // Colour codes in the name and map must come back stripped in the JSON.
    red.name = "^1Red ^7Arena";
    red.players = 6;
    red.max_players = 12;
    red.game_time = "14:02";
    red.map = "^3frost";
    red.next_map = "dunes";
    red.location = "EU";
    red.min_players = 4;
    red.version = "1.0.4.2";
    red.passworded = 1;
    auto answering = test::UdpResponder::answering(red);
    // Listed as "gone" but never answers, so it was never seen and is left out of the result.
    auto silent = test::UdpResponder::silent();
    test::StatusFields waiting;
    waiting.name = "Lobby";
    // " Waiting " trims to "Waiting", so the lobby is not in game.
    waiting.game_time = " Waiting ";
    auto lobby = test::UdpResponder::answering(waiting);

    HttpServer master;
    // Each element has id, ip and port, plus the three key/value pairs in `extra` when present,
    // hence a count of 3 or 6.
    auto entry = [](int i, const std::string& id, std::uint16_t port, const std::string& extra) {
        auto p = std::to_string(port);
        return "i:" + std::to_string(i) + ";a:" + std::to_string(3 + (extra.empty() ? 0 : 3)) +
               ":{s:2:\"id\";s:" + std::to_string(id.size()) + ":\"" + id +
               "\";s:2:\"ip\";s:9:\"127.0.0.1\";s:4:\"port\";s:" + std::to_string(p.size()) + ":\"" + p +
               "\";" + extra + "}";
    };
    master.serve_text(std::string(master_list_path),
                      "a:3:{" +
                          entry(0, "red", answering.port(),
                                "s:8:\"official\";s:1:\"1\";s:8:\"minlevel\";i:10;s:8:\"maxlevel\";i:40;") +
                          entry(1, "gone", silent.port(), "") + entry(2, "lobby", lobby.port(), "") + "}");

    MasterCache cache;
    PingHistory history;
    LastSeen seen;
    FetchServersConfig config;
    config.master.master_url = master.base_url();
    config.master.cache = &cache;
    config.ping_history = &history;
    config.last_seen = &seen;
    // Real datagrams: a silent server costs up to the 500 ms read time-out.
    config.query = [](const std::vector<UdpTarget>& targets) {
        UdpRoundOptions options;
        options.read_timeout = 500ms;
        return query_servers_udp(targets, options);
    };
    auto r = fetch_servers(config);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    auto json = server_entry_json((*r)[0]);
    // Zeroed because a measured ping varies from run to run.
    json["ping"] = 0; // measured
    EXPECT_EQ(json.dump(),
              R"({"id":"red","name":"Red Arena","ip":"127.0.0.1","port":)" +
                  std::to_string(answering.port()) +
                  R"(,"players":6,"maxPlayers":12,"official":true,"minLevel":10,"maxLevel":40,"inGame":true,)"
                  R"("gameTime":"14:02","map":"frost","nextMap":"dunes","location":"EU","minPlayers":4,)"
                  R"("version":"1.0.4.2","passworded":true,"ping":0,"online":true})");
    EXPECT_EQ((*r)[1].id, "lobby");
    EXPECT_FALSE((*r)[1].in_game);
    EXPECT_LT((*r)[1].ping, 500u);
}

TEST(FetchServersCommand, OverlappingCallsAreEachAnswered) {
    auto table = app::make_command_table();
    const auto* row = table.find("fetch_servers");
    ASSERT_NE(row, nullptr);
    // Runs asynchronously without waiting for init, so two calls can be in flight at once.
    EXPECT_EQ(row->kind, app::CommandKind::Async);
    EXPECT_FALSE(row->waits_for_init);
    test::FakeHost host;
    app::State state;
    // The build's master server may or may not be up here: either way each call gets its own answer.
    auto first = test::start_command(table, host, state, "fetch_servers", app::Json::object());
    auto second = test::start_command(table, host, state, "fetch_servers", app::Json::object());
    auto a = first->wait(host, 60000);
    auto b = second->wait(host, 60000);
    // Any answer, even a master-server error, passes; only the helper's own time-out fails.
    EXPECT_TRUE(a || a.error() != "test: no answer in time");
    EXPECT_TRUE(b || b.error() != "test: no answer in time");
    if (a) {
        EXPECT_TRUE(a->is_array());
    }
}

} // namespace
} // namespace vh::server_browser
