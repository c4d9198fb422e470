#include "server_browser/master_list.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/bounded_fetch.hpp"
#include "core/text.hpp"

namespace vh::server_browser {

MasterCache MASTER_CACHE;

namespace {

// An optional "+", then decimal digits only, at most `max`.
std::optional<std::uint32_t> parse_unsigned(std::string_view s, std::uint32_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string shortest_decimal(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buffer[400]; // the longest fixed form of a double is about 330 characters
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

// The tokens of the six fields a record is read for; a later equal key replaces an earlier one.
struct Fields {
    std::optional<php::Token> id, ip, port, official, min_level, max_level;
};

// Where the value under `key` goes, if anywhere. Only a string of exactly those bytes names a
// field: the text of any other token (a number, a boolean, bytes that are not UTF-8) differs.
std::optional<php::Token>* field_for(Fields& f, const php::Token& key) {
    if (key.kind != php::TokenKind::String) return nullptr;
    const std::string_view k = key.bytes;
    if (k == "id") return &f.id;
    if (k == "ip") return &f.ip;
    if (k == "port") return &f.port;
    if (k == "official") return &f.official;
    if (k == "minlevel") return &f.min_level;
    if (k == "maxlevel") return &f.max_level;
    return nullptr;
}

// Calls `read` with the token's text. A string's own bytes stand for its text here: mending
// bad UTF-8 changes only bytes that the readers below refuse either way (digits, "+", "1").
template <class Read> auto with_text(const php::Token& t, Read read) {
    if (t.kind == php::TokenKind::String) return read(t.bytes);
    const std::string text = token_to_string(t);
    return read(std::string_view(text));
}

MasterServerEntry entry_from(const Fields& f) {
    MasterServerEntry e;
    if (f.id) e.id = token_to_string(*f.id);
    if (f.ip) e.ip = token_to_string(*f.ip);
    if (f.port) {
        if (auto port = with_text(*f.port, [](std::string_view v) { return parse_unsigned(v, 65535); }))
            e.port = static_cast<std::uint16_t>(*port);
    }
    if (f.official) e.official = with_text(*f.official, [](std::string_view v) { return v == "1"; });
    if (f.min_level)
        e.min_level = with_text(*f.min_level, [](std::string_view v) {
                          return parse_unsigned(v, UINT32_MAX);
                      }).value_or(0);
    if (f.max_level)
        e.max_level = with_text(*f.max_level, [](std::string_view v) {
                          return parse_unsigned(v, UINT32_MAX);
                      }).value_or(0);
    return e;
}

} // namespace

std::string token_to_string(const php::Token& t) {
    switch (t.kind) {
    case php::TokenKind::Bool:
        return t.boolean ? "1" : "0";
    case php::TokenKind::Int:
        return std::to_string(t.integer);
    case php::TokenKind::Float:
        return shortest_decimal(t.number);
    case php::TokenKind::String:
        return text::utf8_lossy(t.bytes);
    default:
        return {};
    }
}

Result<std::vector<MasterServerEntry>> parse_php_server_list(std::string_view body) {
    php::Tokenizer reader(body);
    auto next = [&]() -> Result<php::Token> {
        auto t = reader.next();
        if (!t) return fail("PHP parse error: " + t.error());
        return t;
    };
    auto top = TRY(next());
    if (top.kind != php::TokenKind::ArrayStart) return fail("Expected PHP array at top level");

    std::vector<MasterServerEntry> out;
    // A record takes at least six bytes ("i:0;N;"), so the body bounds the reservation.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(top.count, body.size() / 6)));
    for (std::uint64_t i = 0; i < top.count; ++i) {
        TRY(next()); // the entry's key is not used
        auto value = TRY(next());
        if (value.kind != php::TokenKind::ArrayStart) continue;
        Fields fields;
        for (std::uint64_t j = 0; j < value.count; ++j) {
            auto key = TRY(next());
            auto field = TRY(next());
            if (auto* slot = field_for(fields, key)) *slot = field;
        }
        if (!reader.at_end()) (void)reader.next(); // the entry's "}"
        out.push_back(entry_from(fields));
    }
    return out;
}

Result<std::vector<MasterServerEntry>> fetch_master_list(const MasterListConfig& config) {
    {
        auto cache = TRY(config.cache->lock());
        if (*cache) {
            auto age = config.now() - (*cache)->stored;
            if (std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 9) return (*cache)->list;
        }
    }

    http::Request request;
    request.method = "POST";
    request.url = config.master_url + std::string(master_list_path);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "f=get_online";
    request.timeout_ms = config.timeout_ms;
    auto response = http::fetch_bounded(request, master_list_max_reply);
    if (!response) {
        if (response.error().stage == http::BoundedFetchError::Stage::Request) {
            return fail("Master server request failed: " + response.error().detail);
        }
        return fail("Failed to read master server response: " + response.error().detail);
    }
    auto list = TRY(parse_php_server_list(response->body));

    auto cache = TRY(config.cache->lock());
    *cache = MasterCacheEntry{list, config.now()};
    return list;
}

} // namespace vh::server_browser
