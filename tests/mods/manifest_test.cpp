// The mods manifest: its reading rules, the "mods.json" format, the folders of a
// profile and the commands that locate, show, load and save them.
#include "mods/folders.hpp"
#include "mods/records.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using mods::ModManifest;
using mods::parse_mod_manifest;

// Every field is set, with enabled false and modified true, so a reader that fell back to the
// defaults would fail the round trip.
const std::string file_json =
    R"({"filename":"hud.qvz","hash":"ab","type":"qvz","enabled":false,"size":12,"modified":true})";

// The argument is appended after installedAt, so passing a key already present makes it appear
// twice; the "apiModId twice" case relies on that.
std::string mod_json(const std::string& extra_or_override = "") {
    std::string fields =
        R"("id":"hud-pack","apiModId":7,"name":"HUD","author":"Ann","installedVersion":"1.0",)"
        R"("installedVersionId":70,"enabled":true,"loadOrder":2,"files":[)" +
        file_json + R"(],"isCustom":false,"isMap":false,"installedAt":"2024-01-02T03:04:05Z")";
    return "{" + fields + extra_or_override + "}";
}

std::string manifest_with(const std::string& mod) {
    return R"({"version":1,"mods":[)" + mod + "]}";
}

// The replace calls swap one field in place by its find offset and exact length, e.g. 12 for
// "\"apiModId\":7" and 9 for "\"size\":12". Arrays stand for objects field by field: [1,[],["a"]]
// gives version, mods and ignoredFiles. A trailing defaulted field may be left off, but a required
// one may not, and no extra element is allowed.
TEST(ModManifestReading, AcceptsAndRejectsByTheRules) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // Duplicate keys and keys in another case are refused, while unknown keys are skipped.
    // apiModId accepts null, but name and ignoredFiles do not.
    const std::vector<Case> cases = {
        {"minimal object", R"({"version":1,"mods":[]})", true},
        {"full mod", manifest_with(mod_json()), true},
        {"unknown keys skipped", manifest_with(mod_json(R"(,"thumbnail":"x.png")")), true},
        {"apiModId twice", manifest_with(mod_json(R"(,"apiModId":null)")), false},
        {"apiModId null",
         manifest_with(mod_json().replace(mod_json().find("\"apiModId\":7"), 12, "\"apiModId\":null")), true},
        {"manifest as array", "[1,[],[\"a\"]]", true},
        {"manifest array without the defaulted tail", "[1,[]]", true},
        {"manifest array without a required field", "[1]", false},
        {"manifest array with a surplus element", "[1,[],[],5]", false},
        {"file as array with defaults left off",
         manifest_with(R"(["m",null,"M","A","1.0",null,true,0,[["a.qvz","h","qvz"]],false,false,"t"])"),
         true},
        {"mod array missing its last field",
         manifest_with(R"(["m",null,"M","A","1.0",null,true,0,[],false,false])"), false},
        {"version twice", R"({"version":1,"version":1,"mods":[]})", false},
        {"key in other case", R"({"Version":1,"mods":[]})", false},
        {"negative size", manifest_with(mod_json().replace(mod_json().find("\"size\":12"), 9, "\"size\":-1")),
         false},
        {"fractional load order",
         manifest_with(
             mod_json(R"(,"x":0)").replace(mod_json().find("\"loadOrder\":2"), 13, "\"loadOrder\":2.5")),
         false},
        {"load order above u32",
         manifest_with(
             mod_json().replace(mod_json().find("\"loadOrder\":2"), 13, "\"loadOrder\":4294967296")),
         false},
        {"null name",
         manifest_with(mod_json().replace(mod_json().find("\"name\":\"HUD\""), 12, "\"name\":null")), false},
        {"null ignoredFiles", R"({"version":1,"mods":[],"ignoredFiles":null})", false},
        {"text after the object", R"({"version":1,"mods":[]} x)", false},
        {"white space after the object", "{\"version\":1,\"mods\":[]}\n\t ", true},
        {"mods not a list", R"({"version":1,"mods":{}})", false},
    };
    for (const auto& c : cases) {
        auto r = parse_mod_manifest(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.what << ": " << (r ? "" : r.error());
    }
}

// A left-out apiModId and installedVersionId come back empty and isMap false. A file's enabled,
// size and modified come back true, 0 and false, and a missing ignoredFiles is an empty list.
TEST(ModManifestReading, MissingFieldsTakeTheirDefaults) {
    auto r = parse_mod_manifest(manifest_with(
        R"({"id":"m","name":"M","author":"A","installedVersion":"1.0","enabled":true,"loadOrder":0,)"
        R"("files":[{"filename":"ui.xml","hash":"","type":"xml"}],"isCustom":true,"installedAt":"t"})"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->mods.size(), 1u);
    const auto& mod = r->mods[0];
    EXPECT_FALSE(mod.api_mod_id);
    EXPECT_FALSE(mod.installed_version_id);
    EXPECT_FALSE(mod.is_map);
    ASSERT_EQ(mod.files.size(), 1u);
    EXPECT_TRUE(mod.files[0].enabled);
    EXPECT_EQ(mod.files[0].size, 0u);
    EXPECT_FALSE(mod.files[0].modified);
    EXPECT_TRUE(r->ignored_files.empty());
}

// The writer emits every key in declaration order with two-space indents. It writes a cleared
// apiModId as null, omits the thumbnail the reader skipped, always writes ignoredFiles and ends
// without a newline.
TEST(ModManifestWriting, EveryKeyInOrderWithTwoSpaces) {
    auto parsed = parse_mod_manifest(manifest_with(mod_json(R"(,"thumbnail":"t.png")")));
    ASSERT_TRUE(parsed) << parsed.error();
    parsed->mods[0].api_mod_id.reset();
    auto text = mods::mod_manifest_to_text(*parsed);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "version": 1,
  "mods": [
    {
      "id": "hud-pack",
      "apiModId": null,
      "name": "HUD",
      "author": "Ann",
      "installedVersion": "1.0",
      "installedVersionId": 70,
      "enabled": true,
      "loadOrder": 2,
      "files": [
        {
          "filename": "hud.qvz",
          "hash": "ab",
          "type": "qvz",
          "enabled": false,
          "size": 12,
          "modified": true
        }
      ],
      "isCustom": false,
      "isMap": false,
      "installedAt": "2024-01-02T03:04:05Z"
    }
  ],
  "ignoredFiles": []
})");
    // Reading the text back gives an equal manifest, so the writer emits nothing the reader would
    // refuse.
    EXPECT_EQ(*parse_mod_manifest(*text), *parsed);
}

class ModFoldersTest : public ModsFixture {};

// A stored location is used as given with "game" appended. Without one, the folder sits under
// base_dir in a per-profile folder, and latest and stable share the same default.
TEST_F(ModFoldersTest, GameFolderFollowsTheStoredLocationAsItIs) {
    auto& inner = state.inner();
    const auto base = inner.base_dir;
    struct Case {
        std::string profile;
        std::optional<std::string> stored;
        stdfs::path expected;
    };
    const std::vector<Case> cases = {
        {"beta", "/games/beta", "/games/beta/game"},
        {"beta", std::nullopt, base / "Vornhold 2 CE - Beta/game"},
        {"legacy", std::nullopt, base / "Vornhold 2 Legacy/game"},
        {"latest", std::nullopt, base / "Vornhold 2 CE/game"},
        {"stable", std::nullopt, base / "Vornhold 2 CE/game"},
        {"latest", "", base / "Vornhold 2 CE/game"}, // an empty entry means the default folder
    };
    for (const auto& c : cases) {
        // Cleared per case so one case's stored location can't leak into the next.
        inner.settings.profile_locations.clear();
        if (c.stored) inner.settings.profile_locations[c.profile] = *c.stored;
        EXPECT_EQ(mods::get_game_folder(inner, c.profile), c.expected) << c.profile;
        // The command must answer the same path as the function, as a string.
        auto answer = call("get_game_folder_path", {{"profile", c.profile}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.expected.string());
    }
    EXPECT_FALSE(stdfs::exists(base / "Vornhold 2 CE")) << "the game folder is never created here";
}

// A profile with no mods.json loads as the empty manifest with ignoredFiles written out. The load
// creates the profile's mods folder but writes no file there.
TEST_F(ModFoldersTest, LoadingAProfileWithoutModsAnswersTheEmptyManifest) {
    auto answer = call("load_mod_manifest", {{"profile", "beta"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"version":1,"mods":[],"ignoredFiles":[]})");
    EXPECT_TRUE(stdfs::is_directory(mods_dir("beta")));
    EXPECT_TRUE(names_in(mods_dir("beta")).empty());
}

// bad_mod lacks installedAt, a required field. One such mod makes the whole file load as the empty
// manifest, dropping the good mod too. The two non-JSON inputs and a missing file end the same
// way.
TEST_F(ModFoldersTest, AnUnreadableManifestLoadsAsTheEmptyOneWhole) {
    const std::string good_mod = mod_json();
    std::string bad_mod = mod_json();
    bad_mod.erase(bad_mod.find(R"(,"installedAt")"),
                  std::string(R"(,"installedAt":"2024-01-02T03:04:05Z")").size());
    for (const std::string& text : {R"({"version":1,"mods":[)" + good_mod + "," + bad_mod + "]}",
                                    std::string("not json"), std::string("\xff\xfe")}) {
        put(mods_dir() / "mods.json", text);
        EXPECT_EQ(mods::load_manifest_from_disk(mods_dir()), ModManifest{}) << text;
    }
    stdfs::remove(mods_dir() / "mods.json");
    EXPECT_EQ(mods::load_manifest_from_disk(mods_dir()), ModManifest{});
}

// save_mod_manifest keeps only declared fields, so thumbnail is gone both on disk and after
// reloading.
TEST_F(ModFoldersTest, SavingWritesTheFileFormatAndDropsUndeclaredKeys) {
    app::Json manifest = app::Json::parse(manifest_with(mod_json(R"(,"thumbnail":"t.png")")));
    ASSERT_TRUE(call("save_mod_manifest", {{"profile", "latest"}, {"manifest", manifest}}));
    auto written = get(mods_dir() / "mods.json");
    EXPECT_EQ(written.find("thumbnail"), std::string::npos);
    EXPECT_NE(written.find("\n  \"ignoredFiles\": []\n}"), std::string::npos);
    // The saved file has no final newline, matching the writer's text.
    EXPECT_NE(written.back(), '\n');
    EXPECT_EQ(names_in(mods_dir()), std::vector<std::string>{"mods.json"})
        << "no temporary file stays behind";

    auto loaded = call("load_mod_manifest", {{"profile", "latest"}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["mods"][0]["id"], "hud-pack");
    EXPECT_FALSE((*loaded)["mods"][0].contains("thumbnail"));

    // A manifest saved without ignoredFiles is written with it as an empty list, in exactly this
    // text.
    ASSERT_TRUE(call("save_mod_manifest",
                     {{"profile", "latest"}, {"manifest", {{"version", 1}, {"mods", app::Json::array()}}}}));
    EXPECT_EQ(get(mods_dir() / "mods.json"),
              "{\n  \"version\": 1,\n  \"mods\": [],\n  \"ignoredFiles\": []\n}");
}

TEST_F(ModFoldersTest, TheManifestArgumentFollowsTheReadingRules) {
    // The array form is accepted as an argument too and is saved in the object format.
    ASSERT_TRUE(call("save_mod_manifest",
                     {{"profile", "latest"}, {"manifest", app::Json::parse("[1,[],[\"x.qvz\"]]")}}));
    EXPECT_NE(get(mods_dir() / "mods.json").find("\"x.qvz\""), std::string::npos);

    // The marker content shows that none of the refused calls below writes the file.
    put(mods_dir() / "mods.json", "before");
    for (const auto& bad : {app::Json::parse(R"({"version":-1,"mods":[]})"),
                            app::Json::parse(R"({"mods":[]})"), app::Json(nullptr)}) {
        auto answer = call("save_mod_manifest", {{"profile", "latest"}, {"manifest", bad}});
        ASSERT_FALSE(answer) << bad.dump();
        EXPECT_TRUE(answer.error().starts_with("invalid args `manifest` for command `save_mod_manifest`: "))
            << answer.error();
    }
    // A missing manifest key gives this exact decoding error rather than one from the reading
    // rules.
    auto missing = call("save_mod_manifest", {{"profile", "latest"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `manifest` for command `save_mod_manifest`: command save_mod_manifest "
              "missing required key manifest");
    EXPECT_EQ(get(mods_dir() / "mods.json"), "before");
}

// get_mods_dir creates the profile's mods folder. get_mod_folder_path creates the profile's mods
// folder but not the mod's own. A file where the latest folder belongs makes creation fail with
// the prefix shown.
TEST_F(ModFoldersTest, FolderPathsAndTheirCreation) {
    auto dir = call("get_mods_dir", {{"profile", "legacy"}});
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, mods_dir("legacy").string());
    EXPECT_TRUE(stdfs::is_directory(mods_dir("legacy")));

    auto folder = call("get_mod_folder_path", {{"profile", "beta"}, {"modId", "hud-pack"}});
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, mod_dir("hud-pack", "beta").string());
    EXPECT_TRUE(stdfs::is_directory(mods_dir("beta")));
    EXPECT_FALSE(stdfs::exists(mod_dir("hud-pack", "beta")));

    put(state.inner().launcher_dir / "mods" / "latest", "a file in the way");
    auto blocked = call("get_mods_dir", {{"profile", "latest"}});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Failed to create mods directory.\n")) << blocked.error();
}

// Revealing needs the mod folder to exist, yet the profile's mods folder is still created along
// the way.
TEST_F(ModFoldersTest, RevealingAMissingModFolderFailsButLeavesTheModsFolder) {
    auto answer = call("reveal_mod_folder", {{"profile", "beta"}, {"modId", "gone"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The mod folder does not exist on disk.");
    EXPECT_TRUE(stdfs::is_directory(mods_dir("beta")));
}

// Dot names, the empty name, a slash and an embedded NUL are refused as mod ids by both mod-folder
// commands and as profile names by get_mods_dir. The NUL is kept by building the string with
// length 3.
TEST_F(ModFoldersTest, NamesThatWouldLeaveTheModsFolderAreRefused) {
    put(tmp.path() / "canary.txt", "alive");
    for (const std::string& bad :
         std::vector<std::string>{"..", ".", "", "a/b", "../../..", std::string("x\0y", 3)}) {
        auto folder = call("get_mod_folder_path", {{"profile", "latest"}, {"modId", bad}});
        ASSERT_FALSE(folder) << bad;
        EXPECT_EQ(folder.error(), "Invalid mod id: " + bad);
        auto reveal = call("reveal_mod_folder", {{"profile", "latest"}, {"modId", bad}});
        ASSERT_FALSE(reveal) << bad;
        EXPECT_EQ(reveal.error(), "Invalid mod id: " + bad);
        auto profile = call("get_mods_dir", {{"profile", bad}});
        ASSERT_FALSE(profile) << bad;
        EXPECT_EQ(profile.error(), "Invalid profile `" + bad + "`.");
    }
    // No folder was created under launcher/mods, and the file beside it is unchanged.
    EXPECT_TRUE(names_in(state.inner().launcher_dir / "mods").empty());
    EXPECT_EQ(get(tmp.path() / "canary.txt"), "alive");
}

} // namespace
} // namespace vh::test
