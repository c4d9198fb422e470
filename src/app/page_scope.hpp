#pragma once
// What the page may reach: its own HTTP requests (the HTTP scope) and the links it
// may hand to the desktop (the shell-open scope).
#include <string>
#include <string_view>

namespace vh::app {

class HttpScope {
public:
    // The community service's host and its sub-domains, and the master server's host,
    // each with the scheme (and port, when one is given) of its configured base URL.
    HttpScope(std::string_view community_base_url, std::string_view master_base_url);
    bool allows(std::string_view url) const;

private:
    struct Origin {
        std::string scheme;
        std::string host;
        int port = -1;
        bool subdomains = false;
    };
    static bool matches(const Origin& o, std::string_view url);
    Origin community_;
    Origin master_;
};

// Links the page may open with the desktop's default application:
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view url);

} // namespace vh::app
