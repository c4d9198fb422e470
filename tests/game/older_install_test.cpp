// An older launcher's install of an earlier release, recorded nowhere, through
// update, repair, verification, uninstall and install again; and files at the
// release's paths that the game or the player made anew.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "older_fixture.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

class OlderInstallTest : public OlderInstallFixture {};

// Updated, verified, repaired, uninstalled with the server's manifest and installed
// again. Its own manifest tells which files are the game's: those are replaced.
// Without it, nothing tells the older build's files from the player's: each file the
// release changes goes to a visible name beside it, and the release's takes its
// place. Either way the release recorded is the one on disk, no byte is lost, and
// the answers say where each file went.
TEST_F(OlderInstallTest, UpdatedRepairedVerifiedUninstalledAndInstalledAgain) {
    auto older_build = v1;
    older_build["vornhold2"] = "#!/bin/sh\necho older\n";
    for (bool with_manifest : {true, false}) {
        SCOPED_TRACE(with_manifest ? "with its manifest" : "without its manifest");
        older_install(with_manifest, older_build);
        auto updated = run("patch");
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_EQ(names((*updated)["repaired"]),
                  (std::set<std::string>{"data/empty/filler.dat", "data/extra/new.dat", "data/mine.dat",
                                         "data/pak0.dat", "vornhold2"}));
        EXPECT_EQ((*updated)["skipped"], Json::array());
        EXPECT_EQ((*updated)["kept"], Json::array());
        const Json moved = Json::array(
            {{{"path", "data/pak0.dat"}, {"keptAs", "data/pak0.dat.changed"}, {"reason", "older"}},
             {{"path", "vornhold2"}, {"keptAs", "vornhold2.changed"}, {"reason", "older"}}});
        EXPECT_EQ((*updated)["changed"], with_manifest ? Json::array() : moved);
        for (const auto& [path, content] : v2)
            EXPECT_EQ(read_text(chosen / path), content) << path;
        EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2"));
        if (!with_manifest) {
            EXPECT_EQ(read_text(chosen / "data/pak0.dat.changed"), "pak v1");
            EXPECT_EQ(read_text(chosen / "vornhold2.changed"), older_build.at("vornhold2"));
        }
        expect_players_files();

        // Nothing is left to do or to tell.
        EXPECT_EQ(*run("verify"), false);
        auto again = run("patch");
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->dump(), R"({"repaired":[],"skipped":[],"kept":[],"changed":[]})");

        // What the update moved stays, the player's, and the uninstall names it.
        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        if (with_manifest)
            EXPECT_EQ(*removed, nullptr);
        else
            EXPECT_EQ(removed->dump(), uninstall_answer(chosen, false, {}, {}, {}, moved).dump());
        expect_game_gone();
        EXPECT_EQ(exists(), false);
        EXPECT_EQ(version(), nullptr);
        if (!with_manifest) EXPECT_EQ(read_text(chosen / "data/pak0.dat.changed"), "pak v1");

        auto installed = install_again(true);
        ASSERT_TRUE(installed) << installed.error();
        for (const auto& [path, content] : v1)
            EXPECT_EQ(read_text(chosen / path), content) << path;
        // Named again, without the server's manifest too.
        online = false;
        auto offline = run("uninstall");
        online = true;
        ASSERT_TRUE(offline) << offline.error();
        EXPECT_EQ((*offline)["offline"], true);
        EXPECT_EQ((*offline)["changed"], with_manifest ? Json::array() : moved);
        expect_game_gone();
        expect_players_files();
    }
}

// The older install's files that are not the bytes it installed (the player changed
// them before this launcher met the folder), or that nothing tells for its own or
// the player's, are kept by an update and an uninstall that did not replace them,
// and the answers say they were there before the launcher kept its record.
TEST_F(OlderInstallTest, ItsFilesThatAreNotTheReleasesAreToldAsTheOlderInstalls) {
    struct Case {
        std::string what;
        bool with_manifest;
        bool updated_first;
    };
    const std::vector<Case> cases = {
        {"an edited file, its manifest listing other bytes", true, true},
        {"an edited file, uninstalled without an update", true, false},
        {"the older build's file, uninstalled without an update", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        older_install(c.with_manifest);
        if (c.with_manifest) write_text(chosen / "data/pak0.dat", "pak v1 as the player edited it");
        const std::string pak = read_text(chosen / "data/pak0.dat");
        if (c.updated_first) {
            auto updated = run("patch");
            ASSERT_TRUE(updated) << updated.error();
            EXPECT_EQ((*updated)["kept"], Json::array({{{"path", "data/pak0.dat"}, {"reason", "older"}}}));
            EXPECT_EQ((*updated)["changed"], Json::array());
        }
        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(removed->dump(), uninstall_answer(chosen, false, {}, {}, {"data/pak0.dat"}).dump());
        EXPECT_EQ(read_text(chosen / "data/pak0.dat"), pak);
        expect_game_gone({"data/pak0.dat"});
    }
}

// An older launcher's record of its install holds paths only. Files the player
// changed right after it was written (within the minute in which the older launcher
// still set the executable bits) are not the ones it wrote: an update keeps the
// edited ones where they are and says so; one restored with its old times might be
// either, and goes to a visible name beside the release's. A file the release did
// not change is among them. No byte of the player's is lost.
TEST_F(OlderInstallTest, AnOlderRecordTakesNoFileThePlayerChangedInTheMinuteAfterIt) {
    struct Case {
        std::string what;
        bool old_times; // the file restored keeps the times it had
    };
    const std::vector<Case> cases = {{"edited", false}, {"restored from a backup", true}};
    const std::vector<std::string> touched = {"data/pak0.dat", "game/base.cfg"}; // v2 changes only the first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        older_install(false);
        auto record = write_older_record(paths_of(v1));
        struct stat written {};
        ASSERT_EQ(::stat(record.c_str(), &written), 0);
        // Until the clock has moved on from the record's time, a change would look as old as it.
        auto probe = tmp.path() / "probe";
        for (int i = 0;; ++i) {
            ASSERT_LT(i, 1'000'000) << "the clock never moved";
            write_text(probe, std::to_string(i));
            struct stat st {};
            ::stat(probe.c_str(), &st);
            if (st.st_ctim.tv_sec > written.st_mtim.tv_sec ||
                (st.st_ctim.tv_sec == written.st_mtim.tv_sec && st.st_ctim.tv_nsec > written.st_mtim.tv_nsec))
                break;
        }
        ::chmod((chosen / "vornhold2").c_str(), 0755); // as the older launcher did after its record
        for (const auto& path : touched) {
            struct stat before {};
            ::stat((chosen / path).c_str(), &before);
            write_text(chosen / path, "the player's " + path);
            if (c.old_times) {
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, (chosen / path).c_str(), times, 0), 0);
            }
        }

        auto updated = run("patch");
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_EQ((*updated)["skipped"], Json::array());
        if (c.old_times) {
            EXPECT_EQ((*updated)["kept"], Json::array());
            EXPECT_EQ(
                (*updated)["changed"],
                Json::array(
                    {{{"path", "data/pak0.dat"}, {"keptAs", "data/pak0.dat.changed"}, {"reason", "older"}},
                     {{"path", "game/base.cfg"}, {"keptAs", "game/base.cfg.changed"}, {"reason", "older"}}}));
            for (const auto& path : touched) {
                EXPECT_EQ(read_text(chosen / (path + ".changed")), "the player's " + path);
                EXPECT_EQ(read_text(chosen / path), v2.at(path));
            }
        } else {
            EXPECT_EQ((*updated)["kept"], Json::array({{{"path", "data/pak0.dat"}, {"reason", "older"}},
                                                       {{"path", "game/base.cfg"}, {"reason", "older"}}}));
            EXPECT_EQ((*updated)["changed"], Json::array());
            for (const auto& path : touched)
                EXPECT_EQ(read_text(chosen / path), "the player's " + path);
        }
        EXPECT_EQ(read_text(chosen / "vornhold2"), v1.at("vornhold2"));

        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        for (const auto& path : touched)
            EXPECT_EQ(read_text(chosen / (c.old_times ? path + ".changed" : path)), "the player's " + path);
        EXPECT_FALSE(stdfs::exists(chosen / "vornhold2"));
        expect_players_files();
    }
}

// An older launcher's record written after the player edited files it lists (the
// launcher folder copied back from a backup without its times, or the record
// rewritten by the older launcher): it vouches for paths, not bytes. Whatever
// deletes or overwrites in the folder (an update, a repair, an uninstall with and
// without the server's manifest, through either of two profiles on the folder, an
// install over it) keeps each edit or moves it to a visible name, as in a folder
// without the record, and never deletes it; a listed file the release does not
// have among them.
TEST_F(OlderInstallTest, AnOlderRecordNewerThanThePlayersEditsTakesNoneOfThem) {
    const std::map<std::string, std::string> edits = {
        {"data/pak0.dat", "the player's pak"},   // the update changes it
        {"game/base.cfg", "the player's cfg"},   // the update does not
        {"data/legacy.dat", "the player's map"}, // no release has it
    };
    struct Case {
        std::string what;
        std::string command; // "patch", "uninstall" or "install"
        bool at_release_2 = false;
        bool offline = false;
        std::string profile = "beta";
    };
    const std::vector<Case> cases = {
        {"an update", "patch"},
        {"a repair", "patch", true},
        {"an uninstall", "uninstall"},
        {"an uninstall without the server's manifest", "uninstall", false, true},
        {"an uninstall through a second profile on the folder", "uninstall", false, false, "latest"},
        {"an install over it", "install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forget_everything();
        auto build = c.at_release_2 ? v2 : v1;
        build["data/legacy.dat"] = "an older release's map";
        older_install(false, build);
        ASSERT_TRUE(call("set_profile_location", {{"profile", "latest"}, {"path", chosen.string()}}));
        for (const auto& [path, content] : edits)
            write_text(chosen / path, content);
        write_older_record(paths_of(build));

        online = !c.offline;
        auto args = game();
        args["profile"] = c.profile;
        args["manifestUrl"] = server.url(manifest_path);
        Result<Json> answer = fail("not run");
        if (c.command == "install") {
            args["zipUrls"] = {server.url("/build.tar.gz")};
            args["sigUrls"] = Json::array();
            answer = call("download_and_install", args);
        } else {
            answer = call(c.command == "patch" ? "patch_update" : "uninstall", args);
        }
        online = true;
        // Where each edit is now: at its name, or beside it under the visible name
        // the update gave it, which its answer tells.
        for (const auto& [path, content] : edits) {
            const bool moved = c.command == "patch" && path != "data/legacy.dat";
            EXPECT_EQ(read_text(chosen / (moved ? path + ".changed" : path)), content) << path;
        }
        if (c.command == "patch") {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(
                (*answer)["changed"],
                Json::array(
                    {{{"path", "data/pak0.dat"}, {"keptAs", "data/pak0.dat.changed"}, {"reason", "older"}},
                     {{"path", "game/base.cfg"}, {"keptAs", "game/base.cfg.changed"}, {"reason", "older"}}}));
            EXPECT_EQ((*answer)["kept"], Json::array());
            for (const auto& [path, content] : v2)
                EXPECT_EQ(read_text(chosen / path), content) << path;
        } else if (c.command == "uninstall") {
            ASSERT_TRUE(answer) << answer.error();
            if (!c.offline) {
                EXPECT_EQ(answer->dump(),
                          uninstall_answer(chosen, false, {}, {}, {"data/pak0.dat", "game/base.cfg"}).dump());
                EXPECT_FALSE(stdfs::exists(chosen / "vornhold2"));
            }
        } else {
            EXPECT_FALSE(answer); // the edits are in the release's way
        }
        expect_players_files();
    }
}

// An older launcher's install may hold symbolic links at the release's paths. Each
// counts by the bytes it points to, read through it: one with the release's bytes
// is up to date, every time; one with other bytes is moved (the link itself) to a
// visible name like any older file, and the release's takes its place. Nothing is
// written through a link, one that points out of the game folder included.
TEST_F(OlderInstallTest, AnOlderLaunchersLinkCountsByTheBytesItPointsTo) {
    const auto outside = tmp.path() / "elsewhere";
    older_install(false);
    stdfs::rename(chosen / "lib/libgame.so", chosen / "lib/libgame.so.1");
    stdfs::create_symlink("libgame.so.1", chosen / "lib/libgame.so"); // the release's bytes
    write_text(outside / "base.cfg", v1.at("game/base.cfg"));
    stdfs::remove(chosen / "game/base.cfg");
    stdfs::create_symlink(outside / "base.cfg", chosen / "game/base.cfg"); // the same, out of the folder
    write_text(outside / "pak0.dat", v1.at("data/pak0.dat"));
    stdfs::remove(chosen / "data/pak0.dat");
    stdfs::create_symlink(outside / "pak0.dat", chosen / "data/pak0.dat"); // the release changes it

    auto updated = run("patch");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ((*updated)["kept"], Json::array());
    EXPECT_EQ(
        (*updated)["changed"],
        Json::array({{{"path", "data/pak0.dat"}, {"keptAs", "data/pak0.dat.changed"}, {"reason", "older"}}}));
    EXPECT_EQ(read_text(chosen / "data/pak0.dat"), v2.at("data/pak0.dat"));
    EXPECT_FALSE(stdfs::is_symlink(chosen / "data/pak0.dat"));
    EXPECT_EQ(stdfs::read_symlink(chosen / "data/pak0.dat.changed"), outside / "pak0.dat");
    EXPECT_EQ(stdfs::read_symlink(chosen / "lib/libgame.so"), "libgame.so.1");
    EXPECT_EQ(stdfs::read_symlink(chosen / "game/base.cfg"), outside / "base.cfg");
    EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2"));
    auto again = run("patch");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), R"({"repaired":[],"skipped":[],"kept":[],"changed":[]})");

    ASSERT_TRUE(run("uninstall"));
    EXPECT_EQ(read_text(outside / "pak0.dat"), v1.at("data/pak0.dat"));
    EXPECT_EQ(read_text(outside / "base.cfg"), v1.at("game/base.cfg"));
    EXPECT_EQ(read_text(chosen / "lib/libgame.so.1"), v1.at("lib/libgame.so"));
    expect_players_files();
}

// Without the server's manifest, its own manifest tells the build's files: they go
// and the version with them. Without either, nothing here can be told for the
// game's: everything stays, the answer names it, and the channel stays installed
// at its version.
TEST_F(OlderInstallTest, UninstalledWithoutTheServersManifest) {
    for (bool with_manifest : {true, false}) {
        SCOPED_TRACE(with_manifest ? "with its manifest" : "without its manifest");
        older_install(with_manifest);
        online = false;
        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        if (with_manifest) {
            EXPECT_EQ(removed->dump(), uninstall_answer(chosen, true, {"data", "game", "thesis.odt"}).dump());
            expect_game_gone();
            EXPECT_EQ(exists(), false);
            EXPECT_EQ(version(), nullptr);
        } else {
            EXPECT_EQ(
                removed->dump(),
                uninstall_answer(chosen, true, {"data", "game", "lib", "thesis.odt", "vornhold2"}).dump());
            for (const auto& [path, content] : v1)
                EXPECT_EQ(read_text(chosen / path), content) << path;
            EXPECT_EQ(exists(), true);
            EXPECT_EQ(version(), "1");
        }
        online = true;
    }
}

// Installed again over it: its own files are not in the way (its manifest, else the
// archive's bytes, tell them for the game's), and once installed the launcher knows
// the whole build. Also after an update and an uninstall without the server's
// manifest, the way the player meets it.
TEST_F(OlderInstallTest, InstalledAgain) {
    for (bool with_manifest : {true, false}) {
        for (bool updated_first : {false, true}) {
            SCOPED_TRACE(std::string(with_manifest ? "with its manifest" : "without its manifest") +
                         (updated_first ? ", updated and uninstalled offline first" : ""));
            older_install(with_manifest);
            if (updated_first) {
                ASSERT_TRUE(run("patch"));
                online = false;
                ASSERT_TRUE(run("uninstall"));
                online = true;
            }
            // Without any manifest of the build there, the archive decides.
            auto again = install_again(with_manifest);
            ASSERT_TRUE(again) << again.error();
            for (const auto& [path, content] : v1)
                EXPECT_EQ(read_text(chosen / path), content) << path;
            expect_players_files();
            auto removed = run("uninstall");
            ASSERT_TRUE(removed) << removed.error();
            expect_game_gone();
        }
    }
}

// A file of the release that the game itself writes anew (a new file at the name)
// is the game's, not the launcher's: an update keeps it, says why, and completes;
// the uninstall leaves it and names it.
TEST_F(OlderInstallTest, AListedFileTheGameRewroteIsKeptAndTheUpdateCompletes) {
    stdfs::create_directories(chosen);
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    ASSERT_TRUE(run("install"));
    stdfs::remove(chosen / "game/base.cfg");
    write_text(chosen / "game/base.cfg", "cfg as the game wrote it");
    for (int round = 0; round < 2; ++round) {
        auto updated = run("patch");
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_EQ((*updated)["skipped"], Json::array());
        EXPECT_EQ((*updated)["kept"], Json::array({{{"path", "game/base.cfg"}, {"reason", "changed"}}}));
        EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2"));
        EXPECT_EQ(read_text(chosen / "game/base.cfg"), "cfg as the game wrote it");
    }
    auto removed = run("uninstall");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->dump(), uninstall_answer(chosen, false, {"game/base.cfg"}).dump());
    EXPECT_EQ(read_text(chosen / "game/base.cfg"), "cfg as the game wrote it");
}

// The player makes the game's executable a hard link to a file of theirs with the
// same bytes: it is theirs for good. Neither the uninstall that finds it changed nor
// a later one (the manifest lists those very bytes) removes it.
TEST_F(OlderInstallTest, AHardLinkThePlayerMadeAtTheExecutableStays) {
    write_text(chosen / "thesis.odt", "years of work");
    write_text(chosen / "vornhold2.mine", v1.at("vornhold2"));
    ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    ASSERT_TRUE(run("install"));
    stdfs::remove(chosen / "vornhold2");
    stdfs::create_hard_link(chosen / "vornhold2.mine", chosen / "vornhold2");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto removed = run("uninstall");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(read_text(chosen / "vornhold2"), v1.at("vornhold2"));
        EXPECT_EQ(read_text(chosen / "vornhold2.mine"), v1.at("vornhold2"));
        EXPECT_EQ(stdfs::hard_link_count(chosen / "vornhold2.mine"), 2u);
        EXPECT_EQ(read_text(chosen / "thesis.odt"), "years of work");
    }
}

} // namespace
} // namespace vh::test
