#pragma once
// Game sign-in against the master server: the session cookie and account id
// that the game's servers ask for.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace vh::account {

struct MsAuthResponse {
    std::string cookie;
    std::int32_t account_id = 0;

    bool operator==(const MsAuthResponse&) const = default;
};

inline constexpr std::string_view ms_auth_path = "/irc_updater/irc_requester.php";
// Replies larger than this are refused unread.
inline constexpr std::size_t ms_auth_max_reply = 1 << 20;

// UTF-8 bytes outside A-Z a-z 0-9 - . _ ~ become %XX (upper-case hex).
using text::percent_encode;

// The reply in PHP serialize text: the cookie and account id, or the error text.
Result<MsAuthResponse> read_ms_auth_reply(std::string_view body);

// POSTs the sign-in form to `master_url` + the sign-in script. `password` is a
// stored credential (decrypted first) or the password as typed.
Result<MsAuthResponse> ms_authenticate(const std::string& master_url, const std::string& username,
                                       const std::string& password, long timeout_ms = 15000);

void register_account_commands(app::CommandTable& table);

} // namespace vh::account
