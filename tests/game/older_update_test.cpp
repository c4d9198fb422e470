// The first update of an older launcher's install, stopped part-way (killed just
// before any change it makes, or failing on a full disk), and then run again: the
// second run finishes the first, so that the folder ends as one uninterrupted
// update leaves it, and its answer is as true.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "game/profile.hpp"
#include "ledger/ledger.hpp"
#include "older_fixture.hpp"
#include "support/kill_child.hpp"
#include "support/scratch_mount.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

class OlderUpdateTest : public OlderInstallFixture {
  protected:
    // The release before has an executable of its own, so that the executable, too,
    // goes to a visible name and back.
    std::map<std::string, std::string> older_build;
    void SetUp() override {
        OlderInstallFixture::SetUp();
        older_build = v1;
        older_build["vornhold2"] = "#!/bin/sh\necho older\n";
    }

    // The older launcher's install, with or without its record of it.
    void start(bool recorded) {
        forget_everything();
        older_install(false, older_build);
        if (recorded) write_older_record(paths_of(older_build));
    }
    // What one uninterrupted update answers, and the folder it leaves.
    struct Outcome {
        Json answer;
        std::map<std::string, std::string> folder;
    };
    Outcome uninterrupted(bool recorded) {
        start(recorded);
        auto updated = run("patch");
        EXPECT_TRUE(updated) << updated.error();
        Outcome out{updated ? *updated : Json(), folder_snapshot(chosen)};
        EXPECT_EQ(read_text(chosen / "data/pak0.dat.changed"), "pak v1");
        EXPECT_EQ(read_text(chosen / "vornhold2.changed"), older_build.at("vornhold2"));
        EXPECT_EQ(read_text(chosen / "manifest.json"), manifest_of(v2, "2"));
        return out;
    }
    // The update as a killed launcher runs it: in a process of its own.
    void update_in_child() {
        game::QvAppProfile profile(chosen, temp_dir(), launcher_dir());
        (void)profile.patch_update(nullptr, server.url(manifest_path), nullptr);
    }
    // The chosen folder holds what `expected` says, and nothing else (told briefly).
    void expect_folder(const std::map<std::string, std::string>& expected) {
        auto now = folder_snapshot(chosen);
        for (const auto& [path, what] : expected) {
            auto it = now.find(path);
            EXPECT_TRUE(it != now.end() && it->second == what)
                << path << " holds " << (it == now.end() ? "nothing" : it->second.substr(0, 64))
                << " instead of " << what.substr(0, 64);
        }
        for (const auto& [path, what] : now)
            EXPECT_TRUE(expected.contains(path)) << path << " is there too";
    }
    // The run after the interrupted one ends where the uninterrupted one did: the same
    // folder, nothing kept or skipped that it did not keep or skip, and it tells
    // nothing that run would not have told. Once done, nothing is left to do.
    void expect_finished_as(const Outcome& reference) {
        auto again = run("patch");
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["kept"], reference.answer["kept"]);
        EXPECT_EQ((*again)["skipped"], reference.answer["skipped"]);
        for (const auto& path : (*again)["repaired"])
            EXPECT_TRUE(names(reference.answer["repaired"]).contains(path)) << path;
        for (const auto& moved : (*again)["changed"]) {
            EXPECT_NE(std::ranges::find(reference.answer["changed"], moved),
                      reference.answer["changed"].end())
                << moved.dump();
        }
        expect_folder(reference.folder);
        // Nothing left to finish: the game's manifest is not written again.
        struct stat written {};
        ASSERT_EQ(::stat((chosen / "manifest.json").c_str(), &written), 0);
        auto done = run("patch");
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->dump(), R"({"repaired":[],"skipped":[],"kept":[],"changed":[]})");
        expect_folder(reference.folder);
        struct stat now {};
        ASSERT_EQ(::stat((chosen / "manifest.json").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, written.st_ino); // written again, it would be a new file
    }
};

// Killed just before each change the first update makes, in turn: the older
// launcher's files that went to a visible name and came back (the executable among
// them), the files that landed, and the game's manifest not yet written are all
// picked up where the first run stopped.
TEST_F(OlderUpdateTest, AnUpdateKilledBeforeAnyOfItsChangesIsFinishedByTheNext) {
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "with the older launcher's record" : "recorded nowhere");
        const auto reference = uninterrupted(recorded);
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE("killed before change " + std::to_string(n));
            start(recorded);
            if (!kill_before_act([&] { update_in_child(); }, n)) break;
            expect_finished_as(reference);
            if (HasFailure()) return;
        }
        EXPECT_GT(n, 8); // every file it moves or lands, and the manifest
    }
}

// A first update that failed part-way on a full disk, the game folder's or the
// launcher folder's (where the ledger is written), filled just before each of its
// changes in turn: the older launcher's files it had moved aside and back among
// them. Space freed, the next run finishes it.
TEST_F(OlderUpdateTest, AnUpdateThatFailedOnAFullDiskIsFinishedByTheNext) {
    struct Case {
        std::string what;
        bool ledger_disk; // else the game folder's
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"the game folder's disk", false, false},
        {"the ledger's disk, with the older launcher's record", true, true},
    };
    const auto documents = chosen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reference = uninterrupted(c.recorded);
        forget_everything();
        ScratchMount disk(c.ledger_disk ? launcher_dir() / "ledgers" : tmp.path() / "disk", 4 << 20);
        ASSERT_TRUE(disk.ok()) << disk.error();
        if (!c.ledger_disk) chosen = disk.path() / "Documents";
        const auto hog = disk.path() / "hog";
        int failed = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE("full before change " + std::to_string(n));
            start(c.recorded);
            int seen = 0;
            ledger::observe_acts([&](std::string_view, std::string_view) {
                if (++seen != n) return;
                int fd = ::open(hog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                for (std::size_t block : {64 * 1024, 1})
                    while (::write(fd, std::string(block, 'h').data(), block) > 0) {
                    }
                ::close(fd);
            });
            auto first = run("patch");
            ledger::observe_acts({});
            stdfs::remove(hog);
            if (first) {
                // Every change made before the disk filled up, what was left of them
                // fitted in what the ledger's file had free, or only the game's
                // manifest could not be written (which fails no update).
                EXPECT_EQ(first->dump(), reference.answer.dump());
            } else {
                ++failed;
                EXPECT_NE(first.error().find("No space left on device"), std::string::npos) << first.error();
            }
            expect_finished_as(reference);
            if (HasFailure() || seen < n) break;
        }
        EXPECT_GT(failed, 3);
        forget_everything();
        chosen = documents;
    }
}

} // namespace
} // namespace vh::test
