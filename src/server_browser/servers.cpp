/*
 * Builds the server browser's records and its JSON answer. `fetch_servers` reads the master list,
 * queries every listed server in one UDP round, folds each answer's ping into a minute of per-id
 * history, and merges the master fields with the server's own status into the last-seen table.
 * Servers that do not answer are still returned from that table, marked offline with a zero ping.
 * The history lock is taken before the last-seen lock and released first.
 * `register_server_browser_commands` exposes the whole fetch as the async "fetch_servers" command.
 */
#include "server_browser/servers.hpp"

#include <algorithm>
#include <unordered_set>

#include "build_config.hpp"
#include "core/text.hpp"

namespace vh::server_browser {

PingHistory PING_HISTORY;
LastSeen LAST_SEEN;

bool is_in_game(std::string_view game_time) {
    auto t = text::trim_unicode(game_time);
    return !(t.empty() || t == "0:00" || t == "00:00" || t == "Waiting");
}

namespace {

// Identity, address, official flag and level range come from the master list; everything else
// comes from the server's own reply. A merged record is always marked online.
ServerEntry merge(const MasterServerEntry& m, const UdpServerInfo& u, std::uint32_t ping) {
    ServerEntry e;
    e.id = m.id;
    e.name = u.name;
    e.ip = m.ip;
    e.port = m.port;
    e.players = u.players;
    e.max_players = u.max_players;
    e.official = m.official;
    e.min_level = m.min_level;
    e.max_level = m.max_level;
    e.in_game = is_in_game(u.game_time);
    e.game_time = u.game_time;
    e.map = u.map;
    e.next_map = u.next_map;
    e.location = u.location;
    e.min_players = u.min_players;
    e.version = u.version;
    e.passworded = u.passworded;
    e.ping = ping;
    e.online = true;
    return e;
}

} // namespace

// Answers line up with `list` by index throughout, so `answers[i]` belongs to `list[i]`.
Result<std::vector<ServerEntry>> fetch_servers(const FetchServersConfig& config) {
    auto list = TRY(fetch_master_list(config.master));
    std::vector<UdpTarget> targets;
    targets.reserve(list.size());
    for (const auto& m : list)
        targets.push_back({m.ip, m.port});
    std::vector<std::optional<UdpAnswer>> answers;
    try {
        answers = config.query(targets);
    } catch (...) {
        // A round that fails to complete leaves every server without an answer.
    }
    // Pads a short or missing result with empty answers, and cuts a long one, so every index below
    // is in range.
    answers.resize(list.size());

    const Instant now = config.master.now();
    // A clock younger than the history's span has nothing old enough to drop.
    std::optional<Instant> cutoff;
    if (now.time_since_epoch() >= ping_history_span) cutoff = now - ping_history_span;
    auto prune = [&](std::vector<PingSample>& samples) {
        if (cutoff) std::erase_if(samples, [&](const PingSample& s) { return s.at < *cutoff; });
    };

    std::optional<PingHistory::Lock> history_lock;
    // Held in an optional so the lock can be released early, once the history is no longer needed.
    // A failed lock returns its error before anything is changed.
    history_lock.emplace(TRY(config.ping_history->lock()));
    auto& history_table = **history_lock;
    if (!history_table) history_table.emplace();
    auto& history = *history_table;
    // Only answered servers gain a sample. Unanswered ones are pruned so their old samples age
    // out.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (answers[i]) {
            auto& samples = history[list[i].id];
            samples.push_back({now, answers[i]->ping_ms});
            prune(samples);
        } else if (auto it = history.find(list[i].id); it != history.end()) {
            prune(it->second);
        }
    }

    // Taken while the history lock is still held, which keeps the documented lock order.
    auto seen_lock = TRY(config.last_seen->lock());
    if (!*seen_lock) seen_lock->emplace();
    auto& seen = **seen_lock;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!answers[i]) continue;
        // Exists because the loop above just pushed a sample for this id. Its ping is the lowest
        // in the last minute: samples of 80, 45 and 60 ms give 45.
        const auto& samples = history[list[i].id];
        std::uint32_t lowest = answers[i]->ping_ms;
        for (const auto& s : samples)
            lowest = std::min(lowest, s.ping_ms);
        seen[list[i].id] = merge(list[i], answers[i]->info, lowest);
    }

    // These views point into `list`, which outlives the set.
    std::unordered_set<std::string_view> listed;
    listed.reserve(list.size());
    for (const auto& m : list)
        listed.insert(m.id);
    // Drops the history of servers no longer listed, so the map cannot grow beyond the current
    // list.
    std::erase_if(history, [&](const auto& item) { return !listed.contains(item.first); });
    history_lock.reset();

    std::vector<ServerEntry> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto it = seen.find(list[i].id);
        if (it == seen.end()) continue; // never seen since it was listed
        ServerEntry e = it->second;
        // Unanswered servers keep their last known record but are reported as offline with ping 0.
        if (!answers[i]) {
            e.online = false;
            e.ping = 0;
        }
        out.push_back(std::move(e));
    }
    // Last-seen entries for delisted servers go too. This runs after the output loop, which has
    // already copied what it needs.
    std::erase_if(seen, [&](const auto& item) { return !listed.contains(item.first); });
    return out;
}

namespace {

// The record's fields appended straight to the object, in order, its texts moved in: a
// refresh builds some twenty thousand of them.
app::Json entry_json(ServerEntry&& e) {
    app::Json out(app::Json::value_t::object);
    // Appends to the object's underlying container directly, skipping key lookup, so the 19 keys
    // below must stay distinct and match the reserve.
    auto& fields = static_cast<app::Json::object_t::Container&>(out.get_ref<app::Json::object_t&>());
    fields.reserve(19);
    fields.emplace_back("id", std::move(e.id));
    fields.emplace_back("name", std::move(e.name));
    fields.emplace_back("ip", std::move(e.ip));
    fields.emplace_back("port", e.port);
    fields.emplace_back("players", e.players);
    fields.emplace_back("maxPlayers", e.max_players);
    fields.emplace_back("official", e.official);
    fields.emplace_back("minLevel", e.min_level);
    fields.emplace_back("maxLevel", e.max_level);
    fields.emplace_back("inGame", e.in_game);
    fields.emplace_back("gameTime", std::move(e.game_time));
    fields.emplace_back("map", std::move(e.map));
    fields.emplace_back("nextMap", std::move(e.next_map));
    fields.emplace_back("location", std::move(e.location));
    fields.emplace_back("minPlayers", e.min_players);
    fields.emplace_back("version", std::move(e.version));
    fields.emplace_back("passworded", e.passworded);
    fields.emplace_back("ping", e.ping);
    fields.emplace_back("online", e.online);
    return out;
}

} // namespace

app::Json server_entry_json(const ServerEntry& e) {
    // Copies first because `entry_json` consumes its argument.
    return entry_json(ServerEntry(e));
}

app::Json servers_json(std::vector<ServerEntry>&& servers) {
    app::Json out(app::Json::value_t::array);
    auto& items = out.get_ref<app::Json::array_t&>();
    items.reserve(servers.size());
    for (auto& s : servers)
        items.push_back(entry_json(std::move(s)));
    return out;
}

void register_server_browser_commands(app::CommandTable& table) {
    register_server_browser_commands(table, [] {
        // All fields except the master URL keep their defaults, which are the real clock, the
        // process-wide caches and the real UDP round.
        FetchServersConfig config;
        config.master.master_url = build::master_url;
        return config;
    });
}

void register_server_browser_commands(app::CommandTable& table, std::function<FetchServersConfig()> make_config) {
    table.add_async("fetch_servers",
                    [make_config = std::move(make_config)](app::CommandContext&, const app::Args&) -> Result<app::Json> {
                        // A fresh configuration is made for every call. A failed fetch becomes the
                        // command's error result.
                        return servers_json(TRY(fetch_servers(make_config())));
                    });
}

} // namespace vh::server_browser
