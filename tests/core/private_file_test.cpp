#include "core/private_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/temp_dir.hpp"

namespace vh::fs {
namespace {

namespace stdfs = std::filesystem;

std::set<std::string> names_in(const stdfs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class PrivateFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    stdfs::path scratch = dir / "tmp"; // stands for the shared temporary folder
    stdfs::path own = dir / "cache" / "net.vornhold2.launcher";
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');

    void SetUp() override {
        stdfs::create_directories(scratch);
        stdfs::permissions(scratch, stdfs::perms(01777));
    }
    Result<stdfs::path> write(const std::vector<stdfs::path>& folders, const std::string& bytes) {
        return write_private_file(folders, scratch, "tray-icon.png", bytes);
    }
    // The answer is a file with the icon's bytes in a fresh folder of the user's alone
    // under the shared folder.
    void expect_fresh_private_copy(const Result<stdfs::path>& r) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->parent_path().parent_path(), scratch);
        EXPECT_TRUE(r->parent_path().filename().string().starts_with("vornhold2-launcher-"));
        EXPECT_EQ(mode_of(r->parent_path()), 0700u);
        EXPECT_EQ(test::read_text(*r), png);
    }
};

// The normal case: the bytes in a folder made for them (0700), written whole under a
// temporary name; a later write replaces the earlier copy, and what a killed writer
// left goes.
TEST_F(PrivateFileTest, WritesTheBytesIntoAPrivateFolderAndReplacesOnlyItsOwnEarlierCopy) {
    auto r = write({own}, "an earlier icon");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, own / "tray-icon.png");
    EXPECT_EQ(mode_of(own), 0700u);
    test::write_text(own / "tray-icon.png.tmp-12345", "left by a killed writer");

    r = write({own}, png);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, own / "tray-icon.png");
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(*r)));
    EXPECT_EQ(test::read_text(*r), png);
    EXPECT_EQ(names_in(own), std::set<std::string>{"tray-icon.png"});
}

// A link at the file's path is never written through nor replaced, whether it leads to a
// file or nowhere: the icon goes elsewhere.
TEST_F(PrivateFileTest, ALinkAtThePathIsLeftAsItIsAndItsTargetNeverWritten) {
    stdfs::create_directories(own);
    stdfs::permissions(own, stdfs::perms(0700));
    test::write_text(dir / "theirs.txt", "theirs");
    for (const stdfs::path& target : {dir / "theirs.txt", dir / "nothing-yet.txt"}) {
        SCOPED_TRACE(target);
        stdfs::remove(own / "tray-icon.png");
        stdfs::create_symlink(target, own / "tray-icon.png");
        auto r = write({own}, png);
        expect_fresh_private_copy(r);
        EXPECT_TRUE(stdfs::is_symlink(own / "tray-icon.png"));
        EXPECT_EQ(stdfs::read_symlink(own / "tray-icon.png"), target);
        EXPECT_EQ(test::read_text(dir / "theirs.txt"), "theirs");
        EXPECT_FALSE(stdfs::exists(dir / "nothing-yet.txt"));
        EXPECT_EQ(names_in(own), std::set<std::string>{"tray-icon.png"});
    }
}

// A folder that others may write into, that is not the user's, or that is a link, is
// not written in: a file made there first (under the name once used in the shared
// temporary folder) keeps its bytes. The next folder of the list, or a fresh private
// one, takes the icon.
TEST_F(PrivateFileTest, AFolderOthersCouldHavePreparedIsNotWrittenIn) {
    struct Case {
        std::string what;
        std::function<void(const stdfs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"writable by everyone", [](const stdfs::path& f) { stdfs::permissions(f, stdfs::perms(0777)); }},
        {"another user's",
         [](const stdfs::path& f) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             }
         }},
        {"a link to a folder",
         [this](const stdfs::path& f) {
             stdfs::rename(f, dir / "real");
             stdfs::create_symlink(dir / "real", f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what == "another user's" && ::geteuid() != 0) continue; // needs root to give a folder away
        const auto shared = scratch / "net.vornhold2.launcher";
        stdfs::remove_all(dir / "real");
        if (stdfs::is_symlink(shared)) stdfs::remove(shared);
        stdfs::remove_all(shared);
        stdfs::create_directories(shared);
        test::write_text(shared / "tray-icon.png", "made there first");
        c.make(shared);
        const auto file = stdfs::path(shared) / "tray-icon.png";

        expect_fresh_private_copy(write({shared}, png));
        EXPECT_EQ(test::read_text(file), "made there first");

        auto next = write({shared, own}, png);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, own / "tray-icon.png");
        EXPECT_EQ(test::read_text(file), "made there first");
    }
}

// With no folder of the user's known, each write makes a fresh private folder: never a
// fixed name in the shared folder that someone else could make first.
TEST_F(PrivateFileTest, WithoutAFolderOfItsOwnEachWriteMakesAFreshPrivateOne) {
    auto first = write({}, png);
    auto second = write({}, png);
    expect_fresh_private_copy(first);
    expect_fresh_private_copy(second);
    EXPECT_NE(first->parent_path(), second->parent_path());
}

TEST(PrivateFolders, AreTheCacheFolderThenTheRuntimeFolder) {
    test::ScopedEnv cache("XDG_CACHE_HOME", "/home/p/.cache");
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(private_folders("app"),
                  (std::vector<stdfs::path>{"/home/p/.cache/app", "/run/user/1000/app"}));
    }
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        test::ScopedEnv unset("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(private_folders("app"), (std::vector<stdfs::path>{"/home/p/.cache/app"}));
    }
}

} // namespace
} // namespace vh::fs
