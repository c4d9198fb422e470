#include "app/launcher_update.hpp"

#include <gtest/gtest.h>

namespace vh::app {
namespace {

TEST(CompareVersions, NumberByNumber) {
    struct Case {
        std::string a, b;
        int order;
    };
    const std::vector<Case> cases = {
        {"1.2.3", "1.2.3", 0},
        {"1.2.4", "1.2.3", 1},
        {"1.2.10", "1.2.9", 1},
        {"1.10.0", "1.9.99", 1},
        {"2.0.0", "1.99.99", 1},
        {"10.0.0", "9.9.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"1.2.0.1", "1.2", 1},
        {"01.002.3", "1.2.3", 0},
        {"", "0", 0},
        {"", "0.0.1", -1},
        // Pre-release and build suffixes are ignored.
        {"1.2.3-beta.1", "1.2.3", 0},
        {"1.2.4-rc1", "1.2.3", 1},
        {"1.2.3+build.7", "1.2.3", 0},
        // Numbers longer than any machine integer still compare by value.
        {"1.2.99999999999999999999", "1.2.3", 1},
        {"1.2.3", "1.2.99999999999999999999", -1},
        {"99999999999999999999999", "99999999999999999999998", 1},
        {"99999999999999999999999", "00099999999999999999999999", 0},
        {"18446744073709551616", "0", 1},
        {"9223372036854775808", "9223372036854775807", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace vh::app
