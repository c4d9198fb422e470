// Load-order names of game archives, and renaming them when a mod moves or leaves.
#include <map>

#include "mods/load_order.hpp"
#include "mods/names.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

// Ordered names place the order right after a leading "resources" in lowercase, even when the name
// began "Resources", followed by '-'. For example, "resources_ui.qvz" at 3 becomes
// "resources3-_ui.qvz". Any other name gets "-order" before its last extension, so "pack.beta.qvz"
// at 3 becomes "pack.beta-3.qvz". Legacy names always take this second form and keep the name's
// case.
TEST(LoadOrderNames, OrderedAndLegacyNames) {
    struct Case {
        std::string name;
        std::uint32_t order;
        std::string ordered;
        std::string legacy;
    };
    // The prefix rule needs no extension ("resourcesX"). An empty extension is dropped
    // ("texture."). A name that is only an extension counts as a stem (".qvz"). A bare "resources"
    // stem falls back to the suffix form. The largest u32 order is written out in full.
    const std::vector<Case> cases = {
        {"resources_ui.qvz", 3, "resources3-_ui.qvz", "resources_ui-3.qvz"},
        {"ResourcesHD.qvz", 3, "resources3-HD.qvz", "ResourcesHD-3.qvz"},
        {"Resources_Ext.qvz", 12, "resources12-_Ext.qvz", "Resources_Ext-12.qvz"},
        {"resources.qvz", 12, "resources-12.qvz", "resources-12.qvz"},
        {"resourcesX", 7, "resources7-X", "resourcesX-7"},
        {"mymod.qvz", 3, "mymod-3.qvz", "mymod-3.qvz"},
        {"archive", 3, "archive-3", "archive-3"},
        {"pack.beta.qvz", 3, "pack.beta-3.qvz", "pack.beta-3.qvz"},
        {"texture.", 2, "texture-2", "texture-2"},
        {".qvz", 2, ".qvz-2", ".qvz-2"},
        // Tenth byte inside a two-byte letter: an ordinary stem.
        {"resource\xc3\xa9.qvz", 4, "resource\xc3\xa9-4.qvz", "resource\xc3\xa9-4.qvz"},
        {"resources\xc3\xa9.qvz", 4, "resources4-\xc3\xa9.qvz", "resources\xc3\xa9-4.qvz"},
        {"x.qvz", 4294967295u, "x-4294967295.qvz", "x-4294967295.qvz"},
    };
    // Both forms are checked for every case, and each is tagged with the input name so a failing
    // row can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(mods::make_ordered_filename(c.name, c.order), c.ordered) << c.name;
        EXPECT_EQ(mods::make_ordered_filename_legacy(c.name, c.order), c.legacy) << c.name;
    }
}

// strip_order_prefix undoes the prefix form only when lowercase "resources" is followed by one or
// more digits and then '-', so "resources3-_ui" gives back "resources_ui". No digit, a letter
// among the digits, no dash or a capital R leaves the stem as it is. "resources12-ui" yields
// "resourcesui", with no separator of its own.
TEST(LoadOrderNames, StrippingTheOrderAgain) {
    const std::vector<std::pair<std::string, std::string>> prefix = {
        {"resources12-ui", "resourcesui"},    {"resources12-", "resources"},
        {"resources3-_ui", "resources_ui"},   {"resources-ui", "resources-ui"},
        {"resources1a-ui", "resources1a-ui"}, {"Resources12-ui", "Resources12-ui"},
        {"resources12", "resources12"},       {"mymod-3", "mymod-3"},
    };
    for (const auto& [in, out] : prefix)
        EXPECT_EQ(mods::strip_order_prefix(in), out) << in;

    // strip_order_suffix removes only a final '-' with at least one digit running to the end.
    // "my-mod-2" loses just "-2", "-5" becomes empty, and "a-1-b" keeps its inner "-1".
    // "resources-12" gives "resources", the stem make_ordered_filename produces for
    // "resources.qvz" at 12.
    const std::vector<std::pair<std::string, std::string>> suffix = {
        {"mymod-12", "mymod"},    {"my-mod-2", "my-mod"}, {"-5", ""},         {"mymod-", "mymod-"},
        {"mymod-x1", "mymod-x1"}, {"mymod", "mymod"},     {"a-1-b", "a-1-b"}, {"resources-12", "resources"},
    };
    for (const auto& [in, out] : suffix)
        EXPECT_EQ(mods::strip_order_suffix(in), out) << in;
}

class ReorderTest : public ModsFixture {
  protected:
    // A mod with two archives and an ".xml" file whose archives are in the game under
    // their names for `order` (or the legacy names).
    void lay_out(std::uint32_t order, bool legacy = false) {
        put(mod_dir("hud") / "resources_ui.qvz", "ui");
        put(mod_dir("hud") / "mymod.qvz", "mine");
        put(mod_dir("hud") / "hud.xml", "<x/>");
        // Only the two archives take load-order names. hud.xml goes into the game under its plain
        // name, so the tests can check that reordering leaves it alone.
        for (const auto& name : {"resources_ui.qvz", "mymod.qvz"}) {
            auto game_name = legacy ? mods::make_ordered_filename_legacy(name, order)
                                    : mods::make_ordered_filename(name, order);
            // Each game copy gets the mod copy's content, so a content check can tell which
            // archive a renamed file came from.
            put(game_dir() / game_name, get(mod_dir("hud") / name));
        }
        put(game_dir() / "hud.xml", "<x/>");
    }
};

// Both archives move from their order-2 names to their order-5 names while hud.xml keeps its own.
// The sorted listing must match exactly.
TEST_F(ReorderTest, ArchivesMoveToTheirNamesForTheNewOrder) {
    lay_out(2);
    ASSERT_TRUE(call("reorder_mod",
                     {{"profile", "latest"}, {"modId", "hud"}, {"oldLoadOrder", 2u}, {"newLoadOrder", 5u}}));
    EXPECT_EQ(names_in(game_dir()),
              (std::vector<std::string>{"hud.xml", "mymod-5.qvz", "resources5-_ui.qvz"}));
    // The renamed file keeps the content it had under its order-2 name.
    EXPECT_EQ(get(game_dir() / "resources5-_ui.qvz"), "ui");
}

// Archives found under the legacy names for 4 ("resources_ui-4.qvz", "mymod-4.qvz") are renamed to
// the current form for 1, so no legacy name survives a reorder.
TEST_F(ReorderTest, LegacyNamesLeaveUnderTheCurrentForm) {
    lay_out(4, /*legacy=*/true);
    ASSERT_TRUE(call("reorder_mod",
                     {{"profile", "latest"}, {"modId", "hud"}, {"oldLoadOrder", 4u}, {"newLoadOrder", 1u}}));
    EXPECT_EQ(names_in(game_dir()),
              (std::vector<std::string>{"hud.xml", "mymod-1.qvz", "resources1-_ui.qvz"}));
}

// Moving from 3 to 3 leaves the folder as it was. The later 3-to-4 move skips the missing mymod
// archive without failing and without bringing it back.
TEST_F(ReorderTest, EqualOrdersAndDisabledArchivesChangeNothing) {
    lay_out(3);
    stdfs::remove(game_dir() / "mymod-3.qvz"); // switched off
    const auto before = names_in(game_dir());
    ASSERT_TRUE(call("reorder_mod",
                     {{"profile", "latest"}, {"modId", "hud"}, {"oldLoadOrder", 3u}, {"newLoadOrder", 3u}}));
    EXPECT_EQ(names_in(game_dir()), before);
    ASSERT_TRUE(call("reorder_mod",
                     {{"profile", "latest"}, {"modId", "hud"}, {"oldLoadOrder", 3u}, {"newLoadOrder", 4u}}));
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"hud.xml", "resources4-_ui.qvz"}));
}

// FailingOps fails operations on the listed file. Failing the second archive's old name lets the
// test check that the first, already renamed, is put back.
TEST_F(ReorderTest, AFailedRenameUndoesTheEarlierOnes) {
    lay_out(2);
    // mod_archives lists only the two archives, not hud.xml. Index 1 is the archive the test
    // expects reorder_mod to handle second, which the count of two renames below confirms.
    auto archives = mods::mod_archives(mod_dir("hud"));
    ASSERT_EQ(archives.size(), 2u);
    const auto second_old = mods::make_ordered_filename(archives[1], 2);
    FailingOps ops;
    ops.fail_names = {second_old};
    const auto before = names_in(game_dir());

    // Called directly, not through the command table, so the fake file operations can be passed
    // in.
    auto r = mods::reorder_mod(state, "latest", "hud", 2, 7, ops);
    ASSERT_FALSE(r);
    // The message names the locked file, asks the player to close the game and ends with the
    // fixture's busy_text().
    EXPECT_EQ(r.error(), "Cannot rename '" + second_old +
                             "': the file is locked by another process.\nClose the game and try again.\n" +
                             busy_text());
    EXPECT_EQ(names_in(game_dir()), before);
    EXPECT_EQ(ops.renames, 2) << "one rename, then the failing one";
    EXPECT_EQ(ops.put_backs, 1) << "the first one undone";
}

// After restore the archives have their plain names. A later reorder from 6 finds no file under
// the order-6 names, renames nothing and succeeds, so the failure set on mymod.qvz never fires.
TEST_F(ReorderTest, RestoringGivesThePlainNamesBack) {
    lay_out(6);
    ASSERT_TRUE(call("restore_mod_filenames", {{"profile", "latest"}, {"modId", "hud"}, {"loadOrder", 6u}}));
    EXPECT_EQ(names_in(game_dir()), (std::vector<std::string>{"hud.xml", "mymod.qvz", "resources_ui.qvz"}));

    FailingOps ops;
    ops.fail_names = {"mymod.qvz"};
    ASSERT_TRUE(mods::reorder_mod(state, "latest", "hud", 6, 2, ops)) << "nothing under the names for 6";
    EXPECT_EQ(ops.renames, 0);
}

// Restoring for beta, whose game folder doesn't exist, succeeds: it creates beta's mods folder but
// never the game folder. A reorder for a mod with no folder also succeeds and leaves the unrelated
// a-1.qvz alone.
TEST_F(ReorderTest, MissingGameOrModFolderIsSuccess) {
    put(mod_dir("hud") / "a.qvz");
    ASSERT_TRUE(call("restore_mod_filenames", {{"profile", "beta"}, {"modId", "hud"}, {"loadOrder", 1u}}));
    EXPECT_TRUE(stdfs::is_directory(mods_dir("beta")));
    EXPECT_FALSE(stdfs::exists(state.inner().base_dir / "Vornhold 2 CE - Beta"));

    put(game_dir() / "a-1.qvz");
    ASSERT_TRUE(
        call("reorder_mod",
             {{"profile", "latest"}, {"modId", "nothing"}, {"oldLoadOrder", 1u}, {"newLoadOrder", 2u}}));
    EXPECT_EQ(names_in(game_dir()), std::vector<std::string>{"a-1.qvz"});
}

// Mods whose archives share a stem differ in the game only by their load-order
// names: no rename may put one mod's archive in place of another file.
TEST_F(ReorderTest, RenamesNeverReplaceAFile) {
    using Files = std::map<std::string, std::string>; // name -> content
    struct Call {
        std::string command;
        std::string mod;
        std::uint32_t from, to; // `to` unused for restore_mod_filenames
    };
    // mods maps each mod id to its files, and game is the game folder's starting content. after is
    // the game folder's whole expected content once the calls end.
    struct Case {
        const char* what;
        std::map<std::string, Files> mods;
        Files game;
        std::vector<Call> calls;
        std::string error; // of the last call; "" for success
        Files after;
    };
    // Two mods share the archive stem resources_hud.qvz. At orders 1 and 2 their game copies
    // differ only in the order digits, as in both.
    const Files shared_a = {{"resources_hud.qvz", "A"}}, shared_b = {{"resources_hud.qvz", "B"}};
    const Files both = {{"resources1-_hud.qvz", "A"}, {"resources2-_hud.qvz", "B"}};
    // The cases are a move onto an occupied name, a swap through the free order 3, and a stray
    // file blocking the second of two archives. Then come a taken plain name on restore, and a mod
    // whose x.qvz and x-1.qvz sit at order 1 as x-1.qvz and x-1-1.qvz, so restoring must reuse a
    // name the mod itself frees.
    const std::vector<Case> cases = {
        {"moving onto another mod's archive is refused",
         {{"a", shared_a}, {"b", shared_b}},
         both,
         {{"reorder_mod", "a", 1, 2}},
         "Cannot rename 'resources1-_hud.qvz' to 'resources2-_hud.qvz': another file already has that name "
         "in the game folder.",
         both},
        {"a swap through a free order keeps both archives",
         {{"a", shared_a}, {"b", shared_b}},
         both,
         {{"reorder_mod", "a", 1, 3}, {"reorder_mod", "b", 2, 1}, {"reorder_mod", "a", 3, 2}},
         "",
         {{"resources1-_hud.qvz", "B"}, {"resources2-_hud.qvz", "A"}}},
        {"a refusal of a later archive undoes the earlier ones",
         {{"m", {{"one.qvz", "1"}, {"two.qvz", "2"}}}},
         {{"one-1.qvz", "1"}, {"two-1.qvz", "2"}, {"two-5.qvz", "stray"}},
         {{"reorder_mod", "m", 1, 5}},
         "Cannot rename 'two-1.qvz' to 'two-5.qvz': another file already has that name in the game folder.",
         {{"one-1.qvz", "1"}, {"two-1.qvz", "2"}, {"two-5.qvz", "stray"}}},
        {"a plain name that is taken is refused",
         {{"a", shared_a}},
         {{"resources1-_hud.qvz", "A"}, {"resources_hud.qvz", "player's own"}},
         {{"restore_mod_filenames", "a", 1, 0}},
         "Cannot rename 'resources1-_hud.qvz' to 'resources_hud.qvz': another file already has that name in "
         "the game folder.\nMove or rename 'resources_hud.qvz' in the game folder, then try again.",
         {{"resources1-_hud.qvz", "A"}, {"resources_hud.qvz", "player's own"}}},
        {"a mod's own archives make way for each other",
         {{"c", {{"x.qvz", "X"}, {"x-1.qvz", "X1"}}}},
         {{"x-1.qvz", "X"}, {"x-1-1.qvz", "X1"}},
         {{"restore_mod_filenames", "c", 1, 0}},
         "",
         {{"x.qvz", "X"}, {"x-1.qvz", "X1"}}},
    };
    for (const auto& c : cases) {
        // Each case starts from empty mods and game folders and forgotten ledgers, so nothing
        // carries over from the previous case.
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        for (const auto& [mod, files] : c.mods)
            for (const auto& [name, content] : files)
                put(mod_dir(mod) / name, content);
        for (const auto& [name, content] : c.game)
            put(game_dir() / name, content);
        forget_ledgers();
        Result<app::Json> r;
        for (const auto& call_ : c.calls) {
            app::Json args = {{"profile", "latest"}, {"modId", call_.mod}};
            if (call_.command == "reorder_mod") {
                args["oldLoadOrder"] = call_.from;
                args["newLoadOrder"] = call_.to;
            } else {
                args["loadOrder"] = call_.from;
            }
            r = call(call_.command, args);
            // Stopping at the first failure leaves r holding the failing call's result, which is
            // what the expected error describes.
            if (!r) break;
        }
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
        // Comparing every name with its content catches a swap that keeps the names but exchanges
        // the files, as in the second case.
        Files after;
        for (const auto& name : names_in(game_dir()))
            after[name] = get(game_dir() / name);
        EXPECT_EQ(after, c.after) << c.what;
    }
}

// Negative, above-u32, fractional and string orders all fail while newLoadOrder is decoded. The
// unchanged listing shows no archive was renamed before the refusal.
TEST_F(ReorderTest, OrdersOutsideTheUnsignedRangeAreRefusedBeforeAnyRename) {
    lay_out(2);
    const auto before = names_in(game_dir());
    for (const auto& bad : {app::Json(-1), app::Json(4294967296LL), app::Json(1.5), app::Json("3")}) {
        auto r = call("reorder_mod",
                      {{"profile", "latest"}, {"modId", "hud"}, {"oldLoadOrder", 2u}, {"newLoadOrder", bad}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("invalid args `newLoadOrder` for command `reorder_mod`: "))
            << r.error();
    }
    EXPECT_EQ(names_in(game_dir()), before);
}

} // namespace
} // namespace vh::test
