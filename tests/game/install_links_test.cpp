// Archives with hard links (tests/game/data/hardlinks/): every name an install
// makes is the launcher's, whatever else shares its file, and a rollback leaves the
// folder as it found it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "install_fixture.hpp"
#include "ledger/ledger.hpp"

namespace vh::test {
namespace {

namespace stdfs = std::filesystem;
using app::Json;

class InstallLinksTest : public InstallTest {
  protected:
    stdfs::path chosen = tmp.path() / "Games";
    const Json beta = {
        {"appName", "Vornhold 2"}, {"profile", "beta"}, {"manifestUrl", server.url("/none.json")}};

    void SetUp() override {
        InstallTest::SetUp();
        ASSERT_TRUE(call("set_profile_location", {{"profile", "beta"}, {"path", chosen.string()}}));
    }

    // Serves one of the archives, gzipped as the server sends builds; answers its URL.
    std::string serve(const std::string& name) {
        auto archive = tmp.path() / (name + ".gz");
        sh("gzip -c " + quote(stdfs::path(VH_SOURCE_DIR) / "tests/game/data/hardlinks" / name) + " > " +
           quote(archive));
        server.handle("/" + name + ".gz", [archive](const HttpRequest&) {
            HttpResponse r;
            r.file = archive;
            return r;
        });
        return server.url("/" + name + ".gz");
    }

    // Everything below the folder, hidden names and folders too, with each file's
    // content and mode (a link: where it points).
    std::map<std::string, std::string> listing() const {
        std::map<std::string, std::string> out;
        for (auto it = stdfs::recursive_directory_iterator(chosen);
             it != stdfs::recursive_directory_iterator(); ++it) {
            auto rel = it->path().lexically_relative(chosen).string();
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            if (S_ISLNK(st.st_mode))
                out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
            else if (S_ISDIR(st.st_mode))
                out[rel] = "folder";
            else
                out[rel] = read_text(it->path()) + " " + std::to_string(st.st_mode & 07777);
        }
        return out;
    }

    // Every file and link below the folder, as the ledger of the folder tells it: the
    // launcher's (as placed) or not. A regular file of the launcher's is known by its
    // times alone, without reading its bytes (which an unreadable file would not allow).
    std::map<std::string, bool> whose() const {
        std::map<std::string, bool> out;
        auto l = ledger::Ledger::open(data_dir() / "Vornhold 2/Launcher", chosen);
        EXPECT_TRUE(l) << l.error().text;
        if (!l) return out;
        for (auto it = stdfs::recursive_directory_iterator(chosen);
             it != stdfs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && !it->is_symlink()) continue;
            auto rel = it->path().lexically_relative(chosen).string();
            if (const auto* e = l->at(rel); e && e->launchers() && !e->id.link) {
                struct statx sx {};
                ::statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx);
                EXPECT_EQ(e->id.ctime_ns, sx.stx_ctime.tv_sec * 1'000'000'000LL + sx.stx_ctime.tv_nsec)
                    << rel << ": its times changed since the ledger noted them";
            }
            out[rel] = l->launchers(rel) != nullptr;
        }
        return out;
    }
};

TEST_F(InstallLinksTest, EveryNameAnInstallMakesIsTheLaunchersAndGoesWithTheUninstall) {
    struct Case {
        std::string archive;
        std::vector<std::string> made;
    };
    const std::vector<Case> cases = {
        {"hardlink-plain.tar", {"x", "y"}},
        // "x", "y" a hard link to it, then "x" again as a symbolic link to "y".
        {"hardlink-then-replaced.tar", {"x", "y"}},
        {"hardlink-install.tar", {"data/f1", "data/h1"}},
        {"hardlink-mode0644.tar", {"sub/d/e", "sub/w"}},
        // The linked file is unreadable (mode 0000).
        {"hardlink-mode0000.tar", {"sub/d/e", "sub/w"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        stdfs::remove_all(chosen);
        write_text(chosen / "notes.txt", "the player's");
        const auto before = listing();
        auto url = serve(c.archive);
        for (int round = 0; round < 2; ++round) { // then again, over its own build
            SCOPED_TRACE(round ? "installed again" : "installed");
            auto r = install(url, "beta");
            ASSERT_TRUE(r) << r.error();
            std::map<std::string, bool> expected = {{"notes.txt", false}};
            for (const auto& name : c.made)
                expected[name] = true;
            EXPECT_EQ(whose(), expected);
        }
        auto removed = call("uninstall", beta);
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(listing(), before);
        if (HasFailure()) return;
    }
}

// An install that meets a file of the player's after it made hard links (and, in
// the second archive, set one of their names aside for a symbolic link) is undone:
// the folder is as it was, nothing left under any name.
TEST_F(InstallLinksTest, AnInstallUndoneAfterItsHardLinksLeavesTheFolderAsItWas) {
    // "x", "y" a hard link to it, "x" again as a symbolic link to "y", then "player.txt".
    auto src = tmp.path() / "replaced";
    write_text(src / "x", "bytes");
    sh("cd " + quote(src) + " && ln x y && tar -cf ../replaced.tar x y && rm x && ln -s y x && " +
       "echo theirs > player.txt && tar -rf ../replaced.tar x player.txt");
    sh("gzip -c " + quote(tmp.path() / "replaced.tar") + " > " + quote(tmp.path() / "replaced.tar.gz"));
    server.handle("/replaced.tar.gz", [archive = tmp.path() / "replaced.tar.gz"](const HttpRequest&) {
        HttpResponse r;
        r.file = archive;
        return r;
    });
    for (const auto& url : {serve("hardlink-rollback.tar"), server.url("/replaced.tar.gz")}) {
        SCOPED_TRACE(url);
        stdfs::remove_all(chosen);
        write_text(chosen / "player.txt", "the player's");
        write_text(chosen / "notes.txt", "the player's too");
        const auto before = listing();
        auto r = install(url, "beta");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("`player.txt`"), std::string::npos) << r.error();
        EXPECT_EQ(listing(), before);
    }
}

} // namespace
} // namespace vh::test
