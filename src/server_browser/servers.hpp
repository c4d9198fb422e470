#pragma once
// The server browser's records: the master list merged with every server's own
// status, steadied by a minute of ping history and the last record seen.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "core/result.hpp"
#include "server_browser/guarded.hpp"
#include "server_browser/master_list.hpp"
#include "server_browser/udp_query.hpp"
#include "server_browser/udp_round.hpp"

namespace vh::server_browser {

struct ServerEntry {
    std::string id;
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t players = 0;
    std::uint8_t max_players = 0;
    bool official = false;
    std::uint32_t min_level = 0;
    std::uint32_t max_level = 0;
    bool in_game = false;
    std::string game_time;
    std::string map;
    std::string next_map;
    std::string location;
    std::uint8_t min_players = 0;
    std::string version;
    bool passworded = false;
    std::uint32_t ping = 0;
    bool online = false;

    bool operator==(const ServerEntry&) const = default;
};

struct PingSample {
    Instant at;
    std::uint32_t ping_ms = 0;
};

// Keyed by the master list's server id. Lock order: PING_HISTORY before
// LAST_SEEN; MASTER_CACHE is never held with either.
using PingHistory = Guarded<std::optional<std::map<std::string, std::vector<PingSample>>>>;
using LastSeen = Guarded<std::optional<std::map<std::string, ServerEntry>>>;
extern PingHistory PING_HISTORY;
extern LastSeen LAST_SEEN;

inline constexpr std::chrono::seconds ping_history_span{60};

// The status of every listed server: one answer (or none) per target, in order.
using RoundQuery =
    std::function<std::vector<std::optional<UdpAnswer>>(const std::vector<UdpTarget>& targets)>;

struct FetchServersConfig {
    MasterListConfig master; // its clock is the round's clock too
    PingHistory* ping_history = &PING_HISTORY;
    LastSeen* last_seen = &LAST_SEEN;
    RoundQuery query = [](const std::vector<UdpTarget>& targets) { return query_servers_udp(targets); };
};

// False for an empty game time and for "0:00", "00:00" and "Waiting" (blanks around ignored).
bool is_in_game(std::string_view game_time);

Result<std::vector<ServerEntry>> fetch_servers(const FetchServersConfig& config);

app::Json server_entry_json(const ServerEntry& entry);
// The command's answer: the records in order, their texts moved into the JSON.
app::Json servers_json(std::vector<ServerEntry>&& servers);

// `fetch_servers` in the command table; each call takes its configuration from `make_config`
// (by default the build's master server and the process-wide caches).
void register_server_browser_commands(app::CommandTable& table);
void register_server_browser_commands(app::CommandTable& table, std::function<FetchServersConfig()> make_config);

} // namespace vh::server_browser
