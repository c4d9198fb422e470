#pragma once
// The master server's list of public game servers and its 10-second cache.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/php_serialize.hpp"
#include "core/result.hpp"
#include "server_browser/guarded.hpp"

namespace vh::server_browser {

struct MasterServerEntry {
    std::string id;
    std::string ip;
    std::uint16_t port = 11235;
    bool official = false;
    std::uint32_t min_level = 0;
    std::uint32_t max_level = 0;

    bool operator==(const MasterServerEntry&) const = default;
};

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

struct MasterCacheEntry {
    std::vector<MasterServerEntry> list;
    Instant stored;
};
using MasterCache = Guarded<std::optional<MasterCacheEntry>>;

// The process-wide cache of the last list read.
extern MasterCache MASTER_CACHE;

inline constexpr std::string_view master_list_path = "/irc_updater/svr_request_pub.php";
// Replies larger than this are refused unread.
inline constexpr std::size_t master_list_max_reply = 8 << 20;

struct MasterListConfig {
    std::string master_url;
    Clock now = [] { return std::chrono::steady_clock::now(); };
    MasterCache* cache = &MASTER_CACHE;
    long timeout_ms = 15000;
};

// The text of one token: booleans "0"/"1", integers in decimal, floats in their
// shortest decimal form, strings with invalid UTF-8 replaced; others empty.
std::string token_to_string(const php::Token& token);

Result<std::vector<MasterServerEntry>> parse_php_server_list(std::string_view body);

// The cached list when it is under 10 seconds old, else a new request.
Result<std::vector<MasterServerEntry>> fetch_master_list(const MasterListConfig& config);

} // namespace vh::server_browser
