// Mod files found in the game folder, importing them, editing mod text files and
// file hashes.
#include <sys/stat.h>

#include "core/hash.hpp"
#include "mods/game_files.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;

// The SHA-256 of zero bytes, which hash_file must return for an empty file.
const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Fixture for scanning the game folder, importing game files into a mod, reading and writing a
// mod's text files, and hashing. Like EnableTest, it calls the mods:: functions directly when it
// must pass refusing FileOps.
class GameFilesTest : public ModsFixture {
  protected:
    // Puts profile "latest" first, then copies every key of extra over it; unlike
    // EnableTest::args, modId must come in extra.
    Json args(Json extra = Json::object()) {
        Json a = {{"profile", "latest"}};
        for (auto& [k, v] : extra.items())
            a[k] = v;
        return a;
    }
    // The expected scan row of a game-folder file.
    Json row(const std::string& name) {
        // The row holds the name, the hash of the bytes read at that name and their count, so for
        // "ui.XML" holding "<ui/>" the size is 5.
        auto content = get(game_dir() / name);
        return {{"filename", name}, {"hash", hash::sha256_hex(content)}, {"size", content.size()}};
    }
    void manifest(const Json& mods, const Json& ignored) {
        ASSERT_TRUE(call("save_mod_manifest",
                         {{"profile", "latest"},
                          {"manifest", {{"version", 1u}, {"mods", mods}, {"ignoredFiles", ignored}}}}));
    }
    // Every file gets an empty hash and type "qvz", even an XML name; the tests using it compare
    // names only.
    static Json mod_with_files(const std::string& id, const std::vector<std::string>& files) {
        Json list = Json::array();
        for (const auto& f : files)
            list.push_back({{"filename", f}, {"hash", ""}, {"type", "qvz"}});
        return {{"id", id},          {"name", id},      {"author", "A"}, {"installedVersion", "1"},
                {"enabled", true},   {"loadOrder", 1u}, {"files", list}, {"isCustom", false},
                {"installedAt", "t"}};
    }
};

TEST_F(GameFilesTest, ScanningListsGameArchivesAndXmlFilesAsFound) {
    put(game_dir() / "resources0.qvz", "base");
    put(game_dir() / "RESOURCES_hud.QVZ", "hud");
    put(game_dir() / "ui.XML", "<ui/>");
    put(game_dir() / "notes.txt", "n");
    put(game_dir() / "mymod-2.qvz", "not a resources archive");
    stdfs::create_directories(game_dir() / "folder.xml");
    put(tmp.path() / "elsewhere.qvz", "linked");
    stdfs::create_symlink(tmp.path() / "elsewhere.qvz", game_dir() / "resources_link.qvz");

    // Expected rows are kept in listing order. "RESOURCES_hud.QVZ" matches prefix and extension
    // without case, "ui.XML" is an XML file, and the symlink is listed with its target's bytes.
    // "resources0.qvz" and "mymod-2.qvz" lack the "resources_" prefix, "notes.txt" has another
    // extension, and "folder.xml" is a directory.
    Json expected = Json::array();
    for (const auto& name : listing(game_dir())) {
        if (name == "RESOURCES_hud.QVZ" || name == "ui.XML" || name == "resources_link.qvz")
            expected.push_back(row(name));
    }
    auto r = call("scan_game_mods", args());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, expected);
}

TEST_F(GameFilesTest, AMissingGameFolderHasNoModFiles) {
    // Without a game folder, both commands return an empty array rather than an error.
    EXPECT_EQ(*call("scan_game_mods", args()), Json::array());
    EXPECT_EQ(*call("detect_unknown_mods", args()), Json::array());
}

TEST_F(GameFilesTest, UnknownModsAreThoseTheManifestDoesNotAccountFor) {
    manifest(Json::array({mod_with_files("hud", {"resources_hud.qvz", "Known.xml"})}),
             Json::array({"Ignored.XML"}));
    // The manifest accounts for "resources_hud.qvz" in its plain and both ordered forms, and for
    // "known.xml", which matches "Known.xml" without case. "ignored.xml" matches the ignored
    // "Ignored.XML". "resources0.qvz" and "mymod-2.qvz" are no mod files at all, so only the two
    // files put below are unknown.
    for (const auto& name : {"resources3-_hud.qvz", "resources_hud-4.qvz", "resources_hud.qvz", "known.xml",
                             "ignored.xml", "resources0.qvz", "mymod-2.qvz"})
        put(game_dir() / name);
    put(game_dir() / "unknown.xml", "u");
    put(game_dir() / "resources_new.qvz", "new");

    Json expected = Json::array();
    for (const auto& name : listing(game_dir())) {
        if (name == "unknown.xml" || name == "resources_new.qvz") expected.push_back(row(name));
    }
    auto r = call("detect_unknown_mods", args());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, expected);
}

TEST_F(GameFilesTest, HashingFiles) {
    put(tmp.path() / "empty");
    // The file is rewritten to zero bytes, so the known digest applies.
    write_text(tmp.path() / "empty", "");
    EXPECT_EQ(*call("hash_file", {{"path", (tmp.path() / "empty").string()}}), empty_sha256);

    std::string big(70000, 'b');
    put(tmp.path() / "big", big);
    EXPECT_EQ(*call("hash_file", {{"path", (tmp.path() / "big").string()}}), hash::sha256_hex(big));

    auto missing = call("hash_file", {{"path", (tmp.path() / "missing").string()}});
    ASSERT_FALSE(missing);
    // A missing file fails at open, with the OS text and error number appended after a newline.
    EXPECT_EQ(missing.error(), "Failed to open file for hashing: " + (tmp.path() / "missing").string() +
                                   "\nNo such file or directory (os error 2)");

    // A directory fails at read rather than at open, with error 21.
    auto folder = call("hash_file", {{"path", tmp.path().string()}});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(),
              "Failed to read file for hashing: " + tmp.path().string() + "\nIs a directory (os error 21)");

    // With no writer on the FIFO, the call must return an open error instead of waiting.
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    auto fifo = call("hash_file", {{"path", (tmp.path() / "fifo").string()}});
    ASSERT_FALSE(fifo) << "a FIFO never blocks the main thread";
    EXPECT_TRUE(fifo.error().starts_with("Failed to open file for hashing: ")) << fifo.error();
}

TEST_F(GameFilesTest, ImportingMovesTheFilesIntoTheModFolder) {
    put(game_dir() / "resources_hud.qvz", "hud!");
    // One missing name fails the whole import. "resources_hud.qvz", already taken, is put back,
    // and no mod folder is left.
    auto r = call("import_mod_files",
                  args({{"modId", "custom-1"}, {"filenames", {"resources_hud.qvz", "gone.xml"}}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File not found in game folder: gone.xml");
    EXPECT_EQ(get(game_dir() / "resources_hud.qvz"), "hud!") << "a failed import puts the file back";
    EXPECT_FALSE(stdfs::exists(mod_dir("custom-1")));

    put(game_dir() / "ui.XML", "<ui/>");
    put(game_dir() / "noext", "n");
    r = call("import_mod_files", args({{"modId", "custom-2"}, {"filenames", {"ui.XML", "noext"}}}));
    ASSERT_TRUE(r) << r.error();
    // Each row takes its type from the lower-cased extension ("xml"), or an empty type without
    // one, and marks the file enabled and unmodified with its byte size.
    EXPECT_EQ(*r, Json::parse(
                      R"([
        {"filename":"ui.XML","hash":")" +
                      hash::sha256_hex("<ui/>") + R"(","type":"xml","enabled":true,"size":5,"modified":false},
        {"filename":"noext","hash":")" +
                      hash::sha256_hex("n") + R"(","type":"","enabled":true,"size":1,"modified":false}])"));
    // The files are moved, not copied: the game folder no longer has them.
    EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"resources_hud.qvz"});
    EXPECT_EQ(names_in(mod_dir("custom-2")), (std::vector<std::string>{"noext", "ui.XML"}));
}

TEST_F(GameFilesTest, AFileTheGameHoldsStaysAndNoCopyIsLeft) {
    put(game_dir() / "resources_a.qvz", "a");
    FailingOps ops;
    ops.fail_names = {"resources_a.qvz"};
    // With permission_denied refused on every operation for that name, the copy into the mod
    // folder fails first, and the OS text ends the message.
    ops.error = std::make_error_code(std::errc::permission_denied);
    auto copy_failed = mods::import_mod_files(state, "latest", "custom-1", {"resources_a.qvz"}, ops);
    ASSERT_FALSE(copy_failed);
    EXPECT_EQ(copy_failed.error(),
              "Failed to copy resources_a.qvz to staging.\nPermission denied (os error 13)");

    // The game holds its file: removing it there fails, the copy itself goes away.
    struct RemoveFails : FailingOps {
        stdfs::path game;
        std::error_code gate(Op op, const stdfs::path& path) const override {
            // Only paths directly in the game folder are gated. The copy lands in the mod folder
            // and passes, while removing the game file is refused.
            return path.parent_path() == game ? FailingOps::gate(op, path) : std::error_code{};
        }
    } remove_fails;
    remove_fails.game = game_dir();
    remove_fails.fail_names = {"resources_a.qvz"};
    auto r = mods::import_mod_files(state, "latest", "custom-1", {"resources_a.qvz"}, remove_fails);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              std::string("Cannot remove 'resources_a.qvz' from game folder: the file is locked by another "
                          "process.\nClose the game and try again.\n") +
                  busy_text());
    // The game keeps its file, and the copy already made goes with the mod folder.
    EXPECT_TRUE(stdfs::exists(game_dir() / "resources_a.qvz"));
    EXPECT_FALSE(stdfs::exists(mod_dir("custom-1")));
}

TEST_F(GameFilesTest, AFailedImportPutsEveryFileBack) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string failing; // a name the file operations refuse
        bool copy_fails;
    };
    // The three cases fail at the last file in turn: it is missing, its copy into the mod folder
    // is refused, or its removal from the game folder is refused.
    const std::vector<Case> cases = {
        {"the last name is missing", {"resources_a.qvz", "ui.xml", "gone.xml"}, "", false},
        {"the last copy fails", {"resources_a.qvz", "ui.xml", "resources_b.qvz"}, "resources_b.qvz", true},
        {"the last removal fails",
         {"resources_a.qvz", "ui.xml", "resources_b.qvz"},
         "resources_b.qvz",
         false},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(game_dir());
        put(game_dir() / "resources_a.qvz", "a");
        put(game_dir() / "ui.xml", "u");
        put(game_dir() / "resources_b.qvz", "b");
        ::chmod((game_dir() / "resources_a.qvz").c_str(), 0640);
        // Refuses the copy of the failing name into the mod folder, or its removal from the game.
        struct Ops : mods::FileOps {
            stdfs::path copy_refused, removal_refused;
            std::error_code gate(Op op, const stdfs::path& path) const override {
                // A copy is refused by its destination path, a rename or removal by the
                // game-folder path.
                bool refused = op == Op::Copy
                                   ? path == copy_refused
                                   : (op == Op::Rename || op == Op::Remove) && path == removal_refused;
                return refused ? std::make_error_code(std::errc::text_file_busy) : std::error_code{};
            }
        } ops;
        // The missing-name case refuses nothing; its failure comes from the absent file alone.
        if (!c.failing.empty()) {
            (c.copy_fails ? ops.copy_refused : ops.removal_refused) =
                (c.copy_fails ? mod_dir("custom-9") : game_dir()) / c.failing;
        }

        auto r = mods::import_mod_files(state, "latest", "custom-9", c.names, ops);
        ASSERT_FALSE(r) << c.what;
        // All three game files are back under their names, with their bytes and mode, and no mod
        // folder is left.
        EXPECT_EQ(names_in(game_dir()),
                  (std::vector<std::string>{"resources_a.qvz", "resources_b.qvz", "ui.xml"}))
            << c.what;
        EXPECT_EQ(get(game_dir() / "resources_a.qvz"), "a") << c.what;
        EXPECT_EQ(get(game_dir() / "ui.xml"), "u") << c.what;
        struct stat st {};
        ASSERT_EQ(::stat((game_dir() / "resources_a.qvz").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
        EXPECT_FALSE(stdfs::exists(mod_dir("custom-9"))) << c.what;
    }
}

TEST_F(GameFilesTest, ReadingModFileText) {
    put(mod_dir("m") / "ui.xml", "<ui>é</ui>");
    // Text is returned as read, including non-ASCII characters.
    EXPECT_EQ(*call("read_mod_file_content", args({{"modId", "m"}, {"filename", "ui.xml"}})), "<ui>é</ui>");

    put(mod_dir("m") / "bin.xml", "\xff\xfe");
    auto bad = call("read_mod_file_content", args({{"modId", "m"}, {"filename", "bin.xml"}}));
    ASSERT_FALSE(bad);
    // Content that cannot be read as text fails with the path and then a reason after a newline.
    EXPECT_TRUE(bad.error().starts_with("Failed to read file: " + (mod_dir("m") / "bin.xml").string() + "\n"))
        << bad.error();

    auto missing = call("read_mod_file_content", args({{"modId", "m"}, {"filename", "no.xml"}}));
    ASSERT_FALSE(missing);
    // A missing file's message carries the full path in the mod folder.
    EXPECT_EQ(missing.error(), "File not found: " + (mod_dir("m") / "no.xml").string());
}

// The editor rewrites the game's copy of a file only where the ledger says the mod's
// copy of it lies, and only for a file switched on in a mod that has a place in the
// load order; a file of the player's under a load-order name, even with the same
// bytes, is never written.
TEST_F(GameFilesTest, WritingReachesTheGameCopyOnlyWhenEnabledInTheLoadOrder) {
    struct Case {
        std::uint32_t order;
        bool enabled;
        bool written;
    };
    // Each case gives the order, the enabled flag, and whether the game copy must change. Only
    // order 2 while enabled writes it, while the mod's own file is written in every case.
    for (const auto& c : std::vector<Case>{{0u, true, false}, {2u, false, false}, {2u, true, true}}) {
        stdfs::remove_all(game_dir());
        put(mod_dir("m") / "ui.xml", "old");
        put(mod_dir("m") / "resources_cfg.qvz", "x");
        // Each pass enables at order 2, placing "ui.xml" under its own name and
        // "resources2-_cfg.qvz", both recorded as the mod's copies.
        ASSERT_TRUE(call("enable_mod", args({{"modId", "m"}, {"loadOrder", 2u}})));
        ::chmod((game_dir() / "ui.xml").c_str(), 0640);
        put(game_dir() / "ui-2.xml", "old"); // the player's, under an ordered name, with the mod's bytes
        auto what = "order " + std::to_string(c.order) + (c.enabled ? ", enabled" : ", disabled");

        auto r = call("write_mod_file_content", args({{"modId", "m"},
                                                      {"filename", "ui.xml"},
                                                      {"content", "new"},
                                                      {"loadOrder", c.order},
                                                      {"isEnabled", c.enabled}}));
        ASSERT_TRUE(r) << what << ": " << r.error();
        // The result is the hash of the new content.
        EXPECT_EQ(*r, hash::sha256_hex("new")) << what;
        EXPECT_EQ(get(mod_dir("m") / "ui.xml"), "new") << what;
        EXPECT_EQ(get(game_dir() / "ui.xml"), c.written ? "new" : "old") << what;
        EXPECT_EQ(get(game_dir() / "ui-2.xml"), "old") << what;
        struct stat st {};
        ASSERT_EQ(::stat((game_dir() / "ui.xml").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << what;

        ASSERT_TRUE(call("write_mod_file_content", args({{"modId", "m"},
                                                         {"filename", "resources_cfg.qvz"},
                                                         {"content", "y"},
                                                         {"loadOrder", c.order},
                                                         {"isEnabled", c.enabled}})));
        // The archive's game copy carries the order after "resources", as enabling named it.
        EXPECT_EQ(get(game_dir() / "resources2-_cfg.qvz"), c.written ? "y" : "x") << what;
    }
    // Written through the ledger, the copy is still the mod's: switching off takes it out.
    ASSERT_TRUE(call("disable_mod", args({{"modId", "m"}})));
    EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"ui-2.xml"});
}

TEST_F(GameFilesTest, WritingLeavesAFileUnderTheCopysNameThatIsNotTheModsCopy) {
    put(mod_dir("m") / "ui.xml", "mod's");
    put(game_dir() / "ui-2.xml", "the player's own");
    // The mod was never enabled, so nothing records this file, and writing leaves it alone.
    put(game_dir() / "ui.xml", "mod's"); // the player's, with the mod's bytes, never placed by it
    ASSERT_TRUE(call("write_mod_file_content", args({{"modId", "m"},
                                                     {"filename", "ui.xml"},
                                                     {"content", "edited"},
                                                     {"loadOrder", 2u},
                                                     {"isEnabled", true}})));
    EXPECT_EQ(get(mod_dir("m") / "ui.xml"), "edited");
    EXPECT_EQ(get(game_dir() / "ui-2.xml"), "the player's own");
    EXPECT_EQ(get(game_dir() / "ui.xml"), "mod's");
}

TEST_F(GameFilesTest, WritingFailuresLeaveTheModFileAsItWas) {
    put(game_dir() / "ui.xml", "mine");
    auto missing = call("write_mod_file_content", args({{"modId", "m"},
                                                        {"filename", "ui.xml"},
                                                        {"content", "x"},
                                                        {"loadOrder", 1u},
                                                        {"isEnabled", true}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "File not found: " + (mod_dir("m") / "ui.xml").string());
    // With no mod file the write stops, and the game's file is untouched.
    EXPECT_EQ(get(game_dir() / "ui.xml"), "mine");

    stdfs::remove_all(game_dir());
    put(mod_dir("m") / "ui.xml", "mine");
    // Enabling at order 1 records "ui.xml" as the mod's game copy.
    ASSERT_TRUE(call("enable_mod", args({{"modId", "m"}, {"loadOrder", 1u}})));
    // Refuses writing the file at one path.
    struct Ops : mods::FileOps {
        stdfs::path refused;
        std::error_code gate(Op op, const stdfs::path& path) const override {
            // Copy and Write both count as writing the refused path.
            bool writes = op == Op::Copy || op == Op::Write;
            return writes && path == refused ? std::make_error_code(std::errc::text_file_busy)
                                             : std::error_code{};
        }
    } ops;
    // Refusing the game copy fails the write with the locked-file message. The mod file keeps
    // "mine", and nothing is left aside.
    ops.refused = game_dir() / "ui.xml";
    auto r = mods::write_mod_file_content(state, "latest", "m", "ui.xml", "x", 1, true, ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              std::string("Cannot write to 'ui.xml': the file is locked by another process.\nClose the "
                          "game and try again.\n") +
                  busy_text());
    EXPECT_EQ(get(mod_dir("m") / "ui.xml"), "mine");
    EXPECT_EQ(get(game_dir() / "ui.xml"), "mine");
    EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"ui.xml"}) << "nothing left aside";

    // Refusing the mod file now fails after the game copy was written, so the game copy keeps "x".
    ops.refused = mod_dir("m") / "ui.xml";
    r = mods::write_mod_file_content(state, "latest", "m", "ui.xml", "x", 1, true, ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to write file: " + (mod_dir("m") / "ui.xml").string() + "\n" + busy_text());
    EXPECT_EQ(get(game_dir() / "ui.xml"), "x") << "the game copy written first stays written";
}

TEST_F(GameFilesTest, NamesFromThePageStayInTheirFolders) {
    put(tmp.path() / "data" / "canary.xml", "alive");
    // Each bad name would leave its folder; reading and writing both refuse it.
    for (const std::string bad : {"../../canary.xml", "..", "a/b.xml"}) {
        for (const char* command : {"read_mod_file_content", "write_mod_file_content"}) {
            auto r = call(command, args({{"modId", "m"},
                                         {"filename", bad},
                                         {"content", "x"},
                                         {"loadOrder", 0u},
                                         {"isEnabled", false}}));
            ASSERT_FALSE(r) << command;
            EXPECT_EQ(r.error(), "Invalid file name: " + bad);
        }
        // The bad second name fails the import before "ok.xml" is looked up: the error names the
        // bad name rather than the missing file.
        auto r = call("import_mod_files", args({{"modId", "c"}, {"filenames", {"ok.xml", bad}}}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid file name: " + bad);
        r = call("read_mod_file_content", args({{"modId", bad}, {"filename", "canary.xml"}}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid mod id: " + bad);
    }
    // The canary outside keeps its bytes, and no mod folder "c" is created.
    EXPECT_EQ(get(tmp.path() / "data" / "canary.xml"), "alive");
    EXPECT_FALSE(stdfs::exists(mod_dir("c")));
}

} // namespace
} // namespace vh::test
