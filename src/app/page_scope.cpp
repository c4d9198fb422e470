/*
 * Decides which URLs the page may fetch and which links it may hand to the desktop. HttpScope
 * parses the two configured base URLs once into origins, and allows accepts a URL that matches
 * either one by scheme, port and host. Only the community origin extends to sub-domains, and only
 * when its host is a name rather than a numeric or bracketed address. shell_open_allowed tests a
 * link against a single regular expression that is compiled once.
 */
#include "app/page_scope.hpp"

// This must come before the pcre2 include, so that the 8-bit API is the one declared.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/http.hpp"

namespace vh::app {

HttpScope::HttpScope(std::string_view community, std::string_view master) {
    // A base URL that fails to parse leaves its origin's host empty, and an empty host matches
    // nothing.
    if (auto p = http::parse_url(community)) {
        // An address has no sub-domains: only a host name extends to them.
        bool is_address = p->host.find_first_not_of("0123456789.") == std::string::npos || p->host.front() == '[';
        community_ = {p->scheme, p->host, p->port, !is_address};
    }
    if (auto p = http::parse_url(master)) master_ = {p->scheme, p->host, p->port, false};
}

bool HttpScope::matches(const Origin& o, std::string_view url) {
    if (o.host.empty()) return false;
    auto p = http::parse_url(url);
    if (!p || p->scheme != o.scheme) return false;
    if (o.port != -1 && p->port != o.port) return false;
    if (o.port == -1 && p->port != -1) {
        int default_port = p->scheme == "https" ? 443 : 80;
        if (p->port != default_port) return false;
    }
    if (p->host == o.host) return true;
    // The dot prefix together with the size check lets example.org admit a.example.org, but not
    // notexample.org or .example.org.
    return o.subdomains && p->host.size() > o.host.size() + 1 && p->host.ends_with("." + o.host);
}

bool HttpScope::allows(std::string_view url) const { return matches(community_, url) || matches(master_, url); }

bool shell_open_allowed(std::string_view url) {
    // Compiled on the first call and kept for the life of the process. A failed compile leaves it
    // null, and every link is then refused.
    static pcre2_code* re = [] {
        int err = 0;
        PCRE2_SIZE off = 0;
        const char* pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                             &err, &off, nullptr);
    }();
    if (!re) return false;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
    // Any negative result answers false, whether it is no match or a matching error.
    int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc >= 0;
}

} // namespace vh::app
