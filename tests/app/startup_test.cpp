#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace vh::app {
namespace {

constexpr std::string_view system_folders = "/usr/lib64:/usr/lib/x86_64-linux-gnu:/usr/lib";

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(StartupEnvironment, LibraryPathInsideAnAppImage) {
    struct Case {
        const char* appimage;
        const char* previous;
        std::optional<std::string> expected;
    };
    const std::string sys(system_folders);
    const std::vector<Case> cases = {
        {nullptr, nullptr, std::nullopt},
        {nullptr, "/opt/lib", "/opt/lib"},
        {nullptr, "", ""},
        // No empty element when there was nothing before: it would mean the current folder.
        {"/tmp/Vornhold.AppImage", nullptr, sys},
        {"/tmp/Vornhold.AppImage", "", sys},
        {"", nullptr, sys},
        {"", "/opt/lib", sys + ":/opt/lib"},
        {"/a.AppImage", "/opt/lib:/other", sys + ":/opt/lib:/other"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv appimage("APPIMAGE", c.appimage), library("LD_LIBRARY_PATH", c.previous),
            webkit("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
        apply_startup_environment();
        EXPECT_EQ(env("LD_LIBRARY_PATH"), c.expected)
            << "APPIMAGE=" << (c.appimage ? c.appimage : "(unset)")
            << " LD_LIBRARY_PATH=" << (c.previous ? c.previous : "(unset)");
        EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    }
}

TEST(StartupEnvironment, ExtendedLibraryPathAddsNoEmptyElement) {
    const std::string sys(system_folders);
    EXPECT_EQ(extended_library_path(nullptr), sys);
    EXPECT_EQ(extended_library_path(""), sys);
    EXPECT_EQ(extended_library_path("/x"), sys + ":/x");
    EXPECT_EQ(extended_library_path(":"), sys + "::");
}

} // namespace
} // namespace vh::app
