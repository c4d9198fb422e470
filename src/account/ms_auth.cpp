#include "account/ms_auth.hpp"

#include <map>
#include <vector>

#include "app/credential_crypto.hpp"
#include "build_config.hpp"
#include "core/bounded_fetch.hpp"
#include "core/php_serialize.hpp"
#include "core/text.hpp"

namespace vh::account {
namespace {

// The text form of a key or value that enters the reply table.
std::optional<std::string> table_text(const php::Token& t) {
    if (t.kind == php::TokenKind::Int) return std::to_string(t.integer);
    if (t.kind == php::TokenKind::String) return text::utf8_lossy(t.bytes);
    return std::nullopt;
}

// Passes over the pairs of an array whose header was read, nested arrays with
// their closing token included. Errors are dropped with the pair they hit: the
// reply's other pairs still count.
void skip_array(php::Tokenizer& reader, std::uint64_t pairs) {
    std::vector<std::uint64_t> open{pairs}; // pairs left per nesting level, without recursion
    while (!open.empty()) {
        if (reader.at_end()) return; // nothing more can be read: every further read would fail
        if (open.back() == 0) {
            open.pop_back();
            if (!open.empty()) (void)reader.next(); // a nested array's "}"
            continue;
        }
        --open.back();
        auto key = reader.next();
        if (!key) continue;
        auto value = reader.next();
        if (!value) continue;
        if (value->kind == php::TokenKind::ArrayStart) open.push_back(value->count);
    }
}

// "+42", "-7", "42": decimal digits with one optional sign, inside the 32-bit range.
std::optional<std::int32_t> parse_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

Result<MsAuthResponse> read_ms_auth_reply(std::string_view body) {
    php::Tokenizer reader(body);
    auto next = [&]() -> Result<php::Token> {
        auto t = reader.next();
        if (!t) return fail("PHP parse error: " + t.error());
        return t;
    };
    auto top = TRY(next());
    if (top.kind != php::TokenKind::ArrayStart) return fail("Unexpected response format from master server");

    std::map<std::string, std::string> table;
    for (std::uint64_t i = 0; i < top.count; ++i) {
        auto key = TRY(next());
        auto value = TRY(next());
        auto key_text = table_text(key);
        if (!key_text) continue; // not a key PHP writes; an array value is then read as further pairs
        if (auto value_text = table_text(value)) {
            table[*key_text] = std::move(*value_text);
        } else if (value.kind == php::TokenKind::ArrayStart) {
            skip_array(reader, value.count);
            (void)reader.next(); // its "}"
        }
    }

    if (auto it = table.find("error"); it != table.end()) return fail(it->second);
    auto cookie = table.find("cookie");
    if (cookie == table.end()) return fail("Master server response missing cookie");
    auto account = table.find("account_id");
    if (account == table.end()) return fail("Master server response missing account_id");
    auto id = parse_i32(account->second);
    if (!id) return fail("Invalid account_id in MS response");
    return MsAuthResponse{cookie->second, *id};
}

Result<MsAuthResponse> ms_authenticate(const std::string& master_url, const std::string& username,
                                       const std::string& password, long timeout_ms) {
    // A stored credential is sent decrypted; anything else is the password as typed.
    auto decrypted = app::credential_crypto::decrypt(password);
    const std::string& secret = decrypted ? *decrypted : password;

    http::Request request;
    request.method = "POST";
    request.url = master_url + std::string(ms_auth_path);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "f=auth&email=" + percent_encode(username) + "&password=" + percent_encode(secret);
    request.timeout_ms = timeout_ms;
    auto response = http::fetch_bounded(request, ms_auth_max_reply);
    if (!response) {
        if (response.error().stage == http::BoundedFetchError::Stage::Request) {
            return fail("Master server auth request failed: " + response.error().detail);
        }
        return fail("Failed to read MS auth response: " + response.error().detail);
    }
    return read_ms_auth_reply(response->body);
}

void register_account_commands(app::CommandTable& table) {
    table.add_async("ms_authenticate", [](app::CommandContext&, const app::Args& a) -> Result<app::Json> {
        auto username = TRY(a.required<std::string>("username"));
        auto password = TRY(a.required<std::string>("password"));
        auto reply = TRY(ms_authenticate(build::master_url, username, password));
        return app::Json{{"cookie", reply.cookie}, {"accountId", reply.account_id}};
    });
}

} // namespace vh::account
