// An update over an older launcher's install moves the files nothing tells from the
// player's to a visible name beside the release's. Each is named by an answer the page
// shows: the update's own when it completes; when it fails, is cancelled, or is killed
// before its answer reached the page, by the next answer that tells such files (the
// page asks `untold_game_files` after a failed or cancelled update; a later update
// names them too). Once such an answer went, they are not named again.
#include <sys/stat.h>

#include "ledger/ledger.hpp"
#include "release_fixture.hpp"
#include "support/kill_child.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

class UntoldTest : public ReleaseFixture {
  protected:
    enum class Serve { Ok, Fail, Cancel };
    std::atomic<Serve> executable{Serve::Ok}; // how the server answers for the release's executable
    std::map<std::string, std::string> older_build;
    const std::string executable_path = "/lr1/x86_64/latest/files/vornhold2";

    void SetUp() override {
        ReleaseFixture::SetUp();
        older_build = v1;
        older_build["vornhold2"] = "#!/bin/sh\necho older\n";
        server.handle(executable_path, [this](const HttpRequest&) {
            if (executable == Serve::Fail) return HttpResponse::text(500, "broken");
            if (executable == Serve::Cancel) state.inner().cancel_flag->store(true); // the player cancels now
            return HttpResponse::text(200, v2.at("vornhold2"));
        });
    }
    // An older launcher's install of release 1, without its manifest and without a ledger.
    void older_install() {
        stdfs::remove_all(chosen);
        stdfs::remove_all(state.inner().launcher_dir / "ledgers");
        for (const auto& [path, content] : older_build)
            write_text(chosen / path, content);
        ::chmod((chosen / "vornhold2").c_str(), 0755);
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    }
    Json untold() {
        auto r = call("untold_game_files", game());
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Json();
    }
    static Json moved(const std::string& path) {
        return {{"path", path}, {"keptAs", path + ".changed"}, {"reason", "older"}};
    }
    // The files of the older install that lie under a visible name beside the release's.
    Json moved_on_disk() const {
        Json out = Json::array();
        for (const std::string path : {"data/pak0.dat", "vornhold2"}) {
            if (!stdfs::exists(chosen / (path + ".changed"))) continue;
            EXPECT_EQ(read_text(chosen / (path + ".changed")), older_build.at(path));
            out.push_back(moved(path));
        }
        return out;
    }
    static Json nothing() { return {{"changed", Json::array()}, {"setAside", Json::array()}}; }
};

TEST_F(UntoldTest, WhatAFailedOrCancelledUpdateMovedIsToldByTheNextAnswer) {
    struct Case {
        const char* what;
        Serve how;
        bool page_asks; // as the page does after a failure or a cancel
    };
    const std::vector<Case> cases = {{"a download fails, the page asks", Serve::Fail, true},
                                     {"the player cancels, the page asks", Serve::Cancel, true},
                                     {"a download fails, the update is tried again", Serve::Fail, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        older_install();
        executable = c.how;
        auto failed = call("patch_update", with_manifest());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.how == Serve::Cancel ? "CANCELLED"
                                                         : "Download failed with HTTP 500 for `" +
                                                               server.url(executable_path) + "`.");
        // The older build's pak made room for the release's before the failure.
        EXPECT_EQ(read_text(chosen / "data/pak0.dat"), v2.at("data/pak0.dat"));
        EXPECT_EQ(read_text(chosen / "data/pak0.dat.changed"), "pak v1");
        Json told_by_the_retry = Json::array();
        if (c.page_asks) {
            EXPECT_EQ(untold(), Json({{"changed", {moved("data/pak0.dat")}}, {"setAside", Json::array()}}));
            EXPECT_EQ(untold(), nothing()); // told once the answer went
        } else {
            told_by_the_retry.push_back(moved("data/pak0.dat"));
        }
        executable = Serve::Ok;
        auto retried = call("patch_update", with_manifest());
        ASSERT_TRUE(retried) << retried.error();
        told_by_the_retry.push_back(moved("vornhold2"));
        EXPECT_EQ((*retried)["changed"], told_by_the_retry);
        EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2"));
        EXPECT_EQ(untold(), nothing());
        auto again = call("patch_update", with_manifest());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["changed"], Json::array());
    }
}

// The update runs in a child, as the launcher would, and is killed before each of its
// changes in turn, the last being the note, once its answer went, that it told what
// it moved. The next answer (`untold_game_files`, or the update tried again) names
// each file it moved that is still under its visible name, unless the killed run's
// answer went and was noted.
TEST_F(UntoldTest, WhatAKilledUpdateMovedIsToldByTheNextAnswer) {
    int kills = 0;
    for (int n = 1; n < 80; ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n));
        older_install();
        bool killed = kill_before_act(
            [&] {
                auto r = call_on_own_runtime(host, state, "patch_update", with_manifest());
                if (!r) throw std::runtime_error(r.error());
            },
            n);
        if (n % 2 == 0) {
            auto told = untold();
            EXPECT_EQ(told["changed"], killed ? moved_on_disk() : Json::array());
        } else {
            auto retried = call("patch_update", with_manifest());
            ASSERT_TRUE(retried) << retried.error();
            // Those it moved itself, and those the killed run moved and never got to tell.
            EXPECT_EQ((*retried)["changed"], killed ? moved_on_disk() : Json::array());
        }
        EXPECT_EQ(untold(), nothing());
        if (HasFailure() || !killed) break;
        ++kills;
    }
    EXPECT_GE(kills, 6);
}

// Hidden files of the player's that no record explains, found by a command whose
// answer never went, are named too, with whether another file stands on their name.
// A folder without a ledger has nothing to tell, and gets no ledger for asking.
TEST_F(UntoldTest, HiddenFilesNoAnswerToldAreNamedAndAFolderWithoutALedgerHasNothing) {
    const auto ledgers = state.inner().launcher_dir / "ledgers";
    EXPECT_EQ(untold(), nothing()); // no folder yet
    older_install();
    write_text(chosen / "game/.base.cfg.aside-0123abcd", "the player's cfg");
    write_text(chosen / "game/.mine.cfg.aside-4567", "the player's other cfg");
    EXPECT_EQ(untold(), nothing());
    EXPECT_FALSE(stdfs::exists(ledgers) && !stdfs::is_empty(ledgers)) << "a look made a ledger";
    {
        auto l = ledger::Ledger::open(state.inner().launcher_dir, chosen);
        ASSERT_TRUE(l) << l.error().text;
        ASSERT_EQ(l->reveal_strays({"game"}).size(), 2u); // as a command killed before its answer
    }
    const Json set_aside =
        Json::array({{{"path", "game/.base.cfg.aside-0123abcd"}, {"name", "game/base.cfg"}, {"taken", true}},
                     {{"path", "game/.mine.cfg.aside-4567"}, {"name", "game/mine.cfg"}, {"taken", false}}});
    EXPECT_EQ(untold(), Json({{"changed", Json::array()}, {"setAside", set_aside}}));
    EXPECT_EQ(untold(), nothing());
    EXPECT_EQ(read_text(chosen / "game/.base.cfg.aside-0123abcd"), "the player's cfg");
}

} // namespace
} // namespace vh::test
