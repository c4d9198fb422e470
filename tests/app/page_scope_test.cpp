#include "app/page_scope.hpp"

#include <gtest/gtest.h>

namespace vh::app {
namespace {

struct ScopeCase {
    std::string url;
    bool allowed;
};

void expect_scope(const HttpScope& scope, const std::vector<ScopeCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(HttpScope, CommunityHostWithSubDomainsAndMasterHost) {
    HttpScope scope("https://community.example", "https://master.example");
    expect_scope(scope, {
                            {"https://community.example/", true},
                            {"https://community.example", true},
                            {"https://community.example/api/players/1?x=y#z", true},
                            {"https://community.example:443/api", true},
                            {"https://www.community.example/", true},
                            {"https://a.b.community.example/x", true},
                            {"https://master.example/releases/version.txt", true},
                            {"HTTPS://COMMUNITY.EXAMPLE/Api", true},
                            {"https://Www.Community.Example/", true},
                            // the master server's sub-domains are not in scope
                            {"https://cdn.master.example/", false},
                            // other hosts that merely look alike
                            {"https://evilcommunity.example/", false},
                            {"https://community.example.evil.example/", false},
                            {"https://community.example./", false},
                            {"https://.community.example/", false},
                            {"https://example/", false},
                            // other schemes and ports
                            {"http://community.example/", false},
                            {"http://master.example/", false},
                            {"https://community.example:8443/", false},
                            {"https://master.example:80/", false},
                            {"ftp://community.example/", false},
                            {"wss://community.example/", false},
                            {"file:///etc/passwd", false},
                            // user information and other places a host name can hide
                            {"https://community.example@evil.example/", false},
                            {"https://community.example:443@evil.example/", false},
                            {"https://user:pw@evil.example/community.example", false},
                            {"https://evil.example#@community.example/", false},
                            {"https://evil.example?@community.example/", false},
                            {"https://evil.example/https://community.example/", false},
                            // not URLs at all
                            {"", false},
                            {"community.example/api", false},
                            {"//community.example/api", false},
                            {" https://community.example/", false},
                            {"https://community.example /x", false},
                        });
}

TEST(HttpScope, LocalStandInWithPorts) {
    HttpScope scope("http://127.0.0.1:8780", "http://127.0.0.1:8781");
    expect_scope(scope, {
                            {"http://127.0.0.1:8780/api/news", true},
                            {"http://127.0.0.1:8781/releases/latest.txt", true},
                            {"http://127.0.0.1:8782/", false},
                            {"http://127.0.0.1/", false},
                            {"http://127.0.0.1:80/", false},
                            {"https://127.0.0.1:8780/", false},
                            {"http://localhost:8780/", false},
                            {"http://127.0.0.1:8780@evil.example/", false},
                            {"http://127.0.0.1:8780@evil.example:8780/", false},
                            {"http://evil.example:8780/", false},
                            {"HTTP://127.0.0.1:8780/x", true},
                            {"http://x.127.0.0.1:8780/", false}, // an address has no sub-domains
                        });
}

TEST(HttpScope, UnparsableConfigurationAllowsNothing) {
    HttpScope scope("", "not a url");
    expect_scope(scope,
                 {{"https://community.example/", false}, {"", false}, {"http://127.0.0.1:8780/", false}});
}

TEST(ShellOpenScope, FollowsThePattern) {
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://example.com/page", true},
        {"http://example.com", true},
        {"https://ab", true},
        {"https://a", false}, // one word character and nothing after it
        {"https://_x", true},
        {"https://ünïcode.example", true},
        {"mailto:someone@example.com", true},
        {"mailto:ab", true},
        {"mailto:a", false},
        {"mailto:", false},
        {"mailto:@example.com", false},
        {"tel:0123456", true},
        {"tel:+49123", false},
        {"tel:1", false},
        {"HTTPS://EXAMPLE.COM", false},
        {"https://-example.com", false},
        {"https:///example.com", false},
        {" https://example.com", false},
        {"xhttps://example.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"", false},
        // The pattern is anchored at the start only.
        {"https://example.com\nfile:///etc/passwd", true},
        {"https://ex\xFFmple.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_open_allowed(c.url), c.allowed) << c.url;
}

} // namespace
} // namespace vh::app
