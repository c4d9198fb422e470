#include "app/state.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "support/temp_dir.hpp"

namespace vh::app {
namespace {

namespace stdfs = std::filesystem;

struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
    Settings expected; // when ok
};

TEST(SettingsFileReading, FollowsTheFileRules) {
    const std::string two_keys = R"({"download_location":"/g","initialized":false})";
    Settings only_required{"/g", false, {}, {}};
    Settings with_maps{"/g", true, {{"latest", "/a"}}, {{"beta", "1.2"}}};
    const std::vector<ReadCase> cases = {
        {"two required keys", two_keys, true, only_required},
        {"white space around", " \n\t" + two_keys + "\r\n ", true, only_required},
        {"all four keys",
         R"({"download_location":"/g","initialized":true,"profile_locations":{"latest":"/a"},)"
         R"("profile_versions":{"beta":"1.2"}})",
         true, with_maps},
        {"keys in another order",
         R"({"profile_versions":{"beta":"1.2"},"initialized":true,"profile_locations":{"latest":"/a"},)"
         R"("download_location":"/g"})",
         true, with_maps},
        {"unknown keys skipped whatever their values",
         R"({"x":null,"download_location":"/g","y":[1,{"z":2}],"initialized":false,"x":3})", true,
         only_required},
        {"later duplicate in a map wins",
         R"({"download_location":"/g","initialized":true,"profile_locations":{"latest":"/old","latest":"/a"},)"
         R"("profile_versions":{"beta":"1.2"}})",
         true, with_maps},
        {"empty maps",
         R"({"download_location":"/g","initialized":false,"profile_locations":{},"profile_versions":{}})",
         true, only_required},
        {"non-ASCII text", R"({"download_location":"/h\u00e9/\u6e38\u620f","initialized":false})", true,
         Settings{"/hé/游戏", false, {}, {}}},

        {"initialized as a string", R"({"download_location":"/g","initialized":"true"})", false, {}},
        {"initialized as a number", R"({"download_location":"/g","initialized":1})", false, {}},
        {"download_location named twice",
         R"({"download_location":"/g","initialized":false,"download_location":"/h"})",
         false,
         {}},
        {"initialized named twice",
         R"({"download_location":"/g","initialized":false,"initialized":false})",
         false,
         {}},
        {"text after the object", two_keys + "x", false, {}},
        {"a second object after the first", two_keys + "{}", false, {}},
        {"missing initialized", R"({"download_location":"/g"})", false, {}},
        {"missing download_location", R"({"initialized":true})", false, {}},
        {"null download_location", R"({"download_location":null,"initialized":false})", false, {}},
        {"null initialized", R"({"download_location":"/g","initialized":null})", false, {}},
        {"null map", R"({"download_location":"/g","initialized":false,"profile_locations":null})", false, {}},
        {"map given as a list",
         R"({"download_location":"/g","initialized":false,"profile_versions":["1"]})",
         false,
         {}},
        {"number in a map",
         R"({"download_location":"/g","initialized":false,"profile_versions":{"latest":5}})",
         false,
         {}},
        {"null in a map",
         R"({"download_location":"/g","initialized":false,"profile_locations":{"beta":null}})",
         false,
         {}},
        {"record as a list", R"(["/g",false,{},{}])", false, {}},
        {"not an object", R"("settings")", false, {}},
        {"empty file", "", false, {}},
        {"truncated", R"({"download_location":"/g","initialized":fal)", false, {}},
        {"comment", "/* c */" + two_keys, false, {}},
        {"byte order mark", "\xEF\xBB\xBF" + two_keys, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = settings_from_json(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "read" : r.error());
        if (c.ok) {
            EXPECT_EQ(*r, c.expected);
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

TEST(SettingsFileReading, ErrorsNameWhatIsWrongAndWhere) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"download_location":"/g","initialized":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 45"},
        {"{\n  \"download_location\": \"/g\"\n}", "missing field `initialized` at line 3 column 1"},
        {R"({"download_location":"/g","initialized":true,"download_location":"/h"})",
         "duplicate field `download_location` at line 1 column 70"},
    };
    for (const auto& c : cases) {
        auto r = settings_from_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(SettingsFileWriting, IsCompactInFileOrder) {
    struct Case {
        Settings settings;
        std::string json;
    };
    const std::vector<Case> cases = {
        {Settings{},
         R"({"download_location":"","initialized":false,"profile_locations":{},"profile_versions":{}})"},
        {Settings{"/home/u/.local/share/Vornhold 2",
                  true,
                  {{"latest", "/a"}, {"beta", ""}},
                  {{"latest", "1.0.3"}}},
         R"({"download_location":"/home/u/.local/share/Vornhold 2","initialized":true,)"
         R"("profile_locations":{"beta":"","latest":"/a"},"profile_versions":{"latest":"1.0.3"}})"},
        // Escapes as a compact JSON writer makes them; non-ASCII text stays UTF-8.
        {Settings{"a\"b\\c/d\n\t\x01\x7f é€", false, {}, {}},
         "{\"download_location\":\"a\\\"b\\\\c/d\\n\\t\\u0001\x7f é€\",\"initialized\":false,"
         "\"profile_locations\":{},\"profile_versions\":{}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_to_json(c.settings), c.json);
        auto back = settings_from_json(c.json);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c.settings);
    }
}

class SettingsFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    InnerState inner;

    void SetUp() override {
        inner.base_dir = dir.path();
        inner.default_download_location = dir / "Vornhold 2";
        inner.launcher_dir = inner.default_download_location / "Launcher";
        stdfs::create_directories(inner.launcher_dir);
    }

    std::string file_text() const { return test::read_text(inner.settings_path()); }
    std::vector<std::string> launcher_dir_names() const {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(inner.launcher_dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SettingsFileTest, NewFileHoldsTheDefaults) {
    inner.settings = Settings{"/elsewhere", true, {{"latest", "/x"}}, {{"latest", "1"}}};
    ASSERT_TRUE(inner.create_new_settings_file());
    EXPECT_EQ(file_text(), "{\"download_location\":\"" + (dir / "Vornhold 2").string() +
                               "\",\"initialized\":false,\"profile_locations\":{},\"profile_versions\":{}}");
    EXPECT_EQ(inner.settings, (Settings{(dir / "Vornhold 2").string(), false, {}, {}}));
    EXPECT_EQ(launcher_dir_names(), std::vector<std::string>{"settings.json"})
        << "temporary file left behind";
}

TEST_F(SettingsFileTest, ReadingDoesNotRewriteAndExtraKeysGoOnTheNextWrite) {
    const std::string original = R"({"initialized":true, "theme":"dark", "download_location":"/g"})";
    test::write_text(inner.settings_path(), original);
    auto read = settings_from_json(file_text());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(file_text(), original);

    inner.settings = *read;
    ASSERT_TRUE(inner.save_settings_file());
    EXPECT_EQ(
        file_text(),
        R"({"download_location":"/g","initialized":true,"profile_locations":{},"profile_versions":{}})");
}

TEST_F(SettingsFileTest, SavedFileHasTheUsualCreationMode) {
    mode_t old = ::umask(022);
    inner.settings.download_location = "/g";
    auto r = inner.save_settings_file();
    ::umask(old);
    ASSERT_TRUE(r) << r.error();
    auto perms = stdfs::status(inner.settings_path()).permissions();
    EXPECT_EQ(perms & stdfs::perms::all, stdfs::perms(0644));
}

// Runs `fn` in a child process that cannot write where a normal user could not;
// as root that means dropping to an unprivileged user first. Answers the child's
// exit status.
int run_as_unprivileged_child(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(SettingsFileTest, CreateFailureInAReadOnlyFolderKeepsTheOldFile) {
    const std::string original = R"({"download_location":"/old","initialized":true})";
    test::write_text(inner.settings_path(), original);
    // Reachable, readable, not writable.
    stdfs::permissions(dir.path(), stdfs::perms(0755));
    stdfs::permissions(inner.default_download_location, stdfs::perms(0755));
    stdfs::permissions(inner.launcher_dir, stdfs::perms(0555));
    stdfs::permissions(inner.settings_path(), stdfs::perms(0644));
    inner.settings.download_location = "/new";

    int status = run_as_unprivileged_child([&] {
        auto r = inner.save_settings_file();
        if (r) return 1;
        const std::string want = "Failed to create settings file.\nOs { code: 13, kind: PermissionDenied, "
                                 "message: \"Permission denied\" }";
        return r.error() == want ? 0 : 2;
    });
    ASSERT_NE(status, 100) << "could not drop privileges";
    EXPECT_EQ(status, 0) << (status == 1 ? "the save succeeded" : "unexpected error text");
    EXPECT_EQ(file_text(), original);
    EXPECT_EQ(launcher_dir_names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, WriteFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const std::string original = R"({"download_location":"/old","initialized":true})";
    test::write_text(inner.settings_path(), original);
    inner.settings.download_location = std::string(200, 'x');

    // A file-size limit makes the write itself fail, also for root.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = inner.save_settings_file();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to write to settings file.\nOs { code: 27, kind: FileTooLarge, message: \"File "
              "too large\" }");
    EXPECT_EQ(file_text(), original);
    EXPECT_EQ(launcher_dir_names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, CreateNewKeepsTheResetWhenTheWriteFails) {
    inner.launcher_dir = dir / "missing" / "Launcher";
    inner.settings = Settings{"/elsewhere", true, {{"latest", "/x"}}, {{"latest", "1"}}};
    auto r = inner.create_new_settings_file();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to create settings file.\nOs { code: 2, kind: NotFound, message: \"No such file or "
              "directory\" }");
    EXPECT_EQ(inner.settings, (Settings{(dir / "Vornhold 2").string(), false, {}, {}}));
}

TEST_F(SettingsFileTest, DownloadLocationsCreateTheFolder) {
    inner.settings.download_location = (dir / "a" / "b" / "c").string();
    ASSERT_TRUE(inner.set_download_locations());
    EXPECT_EQ(inner.active_download_location, dir / "a" / "b" / "c");
    EXPECT_TRUE(stdfs::is_directory(dir / "a" / "b" / "c"));
    // An existing folder is fine.
    EXPECT_TRUE(inner.set_download_locations());
}

TEST_F(SettingsFileTest, DownloadLocationErrorsNameTheSystemError) {
    test::write_text(dir / "file", "x");
    struct Case {
        stdfs::path location;
        std::string error;
    };
    const std::vector<Case> cases = {
        {dir / "file" / "sub", "Failed to create Vornhold 2 directory.\nOs { code: 20, kind: NotADirectory, "
                               "message: \"Not a directory\" }"},
        {dir / "file", "Failed to create Vornhold 2 directory.\nOs { code: 20, kind: NotADirectory, message: "
                       "\"Not a directory\" }"},
    };
    for (const auto& c : cases) {
        inner.settings.download_location = c.location.string();
        auto r = inner.set_download_locations();
        ASSERT_FALSE(r) << c.location;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(inner.active_download_location, c.location);
    }
}

} // namespace
} // namespace vh::app
