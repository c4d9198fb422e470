// Mod packages: downloading beside the installed version, unpacking ".zip" packages
// flat into a staging folder and the swap, with real archives and a local HTTP server.
#include "mods/names.hpp"
#include "mods/package.hpp"
#include "mods_fixture.hpp"
#include "support/http_server.hpp"

namespace vh::test {
namespace {

using app::Json;

// Helpers for these tests place each package where a download leaves it and drive unpack and
// commit through `call`, so every test sees the same answers as the page.
class PackageTest : public ModsFixture {
  protected:
    // Where a downloaded package waits to be unpacked.
    stdfs::path pkg_dir(const std::string& mod_id, const std::string& profile = "latest") const {
        // The package waits here and not in the mod folder itself, so a download that shares a
        // name with an installed file never overwrites it. The tests show unpacked files staged in
        // the sibling ".incoming/files".
        return mod_dir(mod_id, profile) / ".incoming" / "package";
    }
    // Builds an archive with a shell command run in a scratch folder holding `files`,
    // and moves it where a download puts it, under `name`.
    void make_package(const std::string& mod_id, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& command) {
        // Each package gets its own scratch folder, named after it. Clearing it first drops files
        // from an earlier build of the same name, as when m-2.zip is built twice in one test, so
        // they are not packed again.
        auto scratch = tmp.path() / ("scratch-" + name);
        stdfs::remove_all(scratch);
        for (const auto& [path, content] : files)
            put(scratch / path, content);
        // This also covers an empty `files` list, where `put` never made the folder; the command
        // still needs a working directory to run in.
        stdfs::create_directories(scratch);
        // Every command must write "out.pkg" in the scratch folder. A nonzero exit stops the test,
        // and the message shows which command failed.
        ASSERT_EQ(run_in(scratch, command), 0) << command;
        stdfs::create_directories(pkg_dir(mod_id));
        stdfs::rename(scratch / "out.pkg", pkg_dir(mod_id) / name);
    }
    // A zip whose entry names are written as given, for names `zip` would not store.
    void make_raw_zip(const std::string& mod_id, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
        // Python's zipfile stores entry names exactly as given, including "../" and absolute
        // paths. Each name and content is written as a JSON string literal, which Python reads as
        // the same string for the values used here.
        std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
        for (const auto& [entry, content] : entries)
            script += "z.writestr(" + Json(entry).dump() + ", " + Json(content).dump() + ")\n";
        script += "z.close()\n";
        // The script goes to one fixed path and is overwritten on each call. The archive path is
        // passed in single quotes, so it must not contain one.
        put(tmp.path() / "make_zip.py", script);
        stdfs::create_directories(pkg_dir(mod_id));
        ASSERT_EQ(run_in(tmp.path(), "python3 make_zip.py '" + (pkg_dir(mod_id) / name).string() + "'"), 0);
    }
    // Only stages the files; the mod folder changes when `commit` runs.
    Result<Json> unpack(const std::string& mod_id, const std::string& archive) {
        return call("extract_mod_package",
                    {{"profile", "latest"}, {"modId", mod_id}, {"archiveFilename", archive}});
    }
    Result<Json> commit(const std::string& mod_id) {
        return call("commit_mod_package", {{"profile", "latest"}, {"modId", mod_id}});
    }
    // Unpacks and, when that worked, puts the new files in place as the page does.
    Result<Json> extract(const std::string& mod_id, const std::string& archive) {
        auto rows = unpack(mod_id, archive);
        if (!rows) return rows;
        if (auto done = commit(mod_id); !done) return fail(done.error());
        return rows;
    }
    // Sorted, so tests need not depend on archive order. Duplicates are kept, which
    // EqualNamesGiveOneFileAndTwoRows relies on to count two rows.
    static std::vector<std::string> row_names(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r["filename"]);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A package whose name does not end in ".zip" becomes the mod's only file, under its download
// name. The type is the lower-cased extension ("qvz" from ".QVZ"), unknown extensions give
// "other", and size is in bytes (5 for "12345").
TEST_F(PackageTest, SingleFilesAreTheModsOnlyFile) {
    put(pkg_dir("m") / "Pack.QVZ", "12345");
    auto r = extract("m", "Pack.QVZ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"([{"filename":"Pack.QVZ","file_type":"qvz","size":5}])");
    EXPECT_TRUE(stdfs::exists(mod_dir("m") / "Pack.QVZ"));

    put(pkg_dir("t") / "readme.txt", "ab");
    r = extract("t", "readme.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"([{"filename":"readme.txt","file_type":"other","size":2}])");

    // A gzipped tar is not unpacked. It stays one file of type "other", and its folder "tool"
    // never appears in the mod folder.
    make_package("tool", "tool.tar.gz", {{"tool/run.sh", "echo hi"}}, "tar czf out.pkg tool");
    r = extract("tool", "tool.tar.gz");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0]["file_type"], "other") << "only zip packages are unpacked";
    EXPECT_EQ(names_in(mod_dir("tool")), std::vector<std::string>{"tool.tar.gz"});
}

// Entries from any folder depth land at the top of the mod folder: "Mod/cfg/b.XML" becomes
// "b.XML". Its type is "xml" while the name keeps its case. Folder entries make no rows, so three
// files give three rows.
TEST_F(PackageTest, AZipIsUnpackedFlatAndRemoved) {
    make_package("m", "m.zip", {{"Mod/a.qvz", "aaa"}, {"Mod/cfg/b.XML", "<b/>"}, {"Mod/c", "c"}},
                 "zip -qr out.pkg Mod");
    auto r = extract("m", "m.zip");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    std::map<std::string, std::pair<std::string, std::uint64_t>> rows;
    for (const auto& row : *r)
        rows[row["filename"]] = {row["file_type"], row["size"]};
    EXPECT_EQ(rows["a.qvz"], std::make_pair(std::string("qvz"), std::uint64_t{3}));
    EXPECT_EQ(rows["b.XML"], std::make_pair(std::string("xml"), std::uint64_t{4}));
    EXPECT_EQ(rows["c"], std::make_pair(std::string("other"), std::uint64_t{1}));
    // `names_in` lists dot-folders too (see the ".incoming" check further down), so its absence
    // here shows that a successful commit removes the staging folder along with the archive it
    // held.
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"a.qvz", "b.XML", "c"}));
    EXPECT_EQ(get(mod_dir("m") / "b.XML"), "<b/>");
}

TEST_F(PackageTest, ZipsMadeBy7zipUnpackToo) {
    // The archive comes from 7z's zip writer, and the upper-case ".ZIP" is still taken as a zip.
    // "top/deep/er/y.qvz" flattens to "y.qvz" just as one level does.
    make_package("m", "m.ZIP", {{"top/x.xml", "x"}, {"top/deep/er/y.qvz", "yy"}}, "7z a -tzip out.pkg top");
    auto r = extract("m", "m.ZIP");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(row_names(*r), (std::vector<std::string>{"x.xml", "y.qvz"}));
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"x.xml", "y.qvz"}));
}

TEST_F(PackageTest, EqualNamesGiveOneFileAndTwoRows) {
    // Two entries flatten to the same name. The test accepts either content, because the order in
    // which they are written is not fixed here.
    make_package("m", "m.zip", {{"x/a.xml", "from x"}, {"y/a.xml", "from y"}}, "zip -qr out.pkg x y");
    auto r = extract("m", "m.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(row_names(*r), (std::vector<std::string>{"a.xml", "a.xml"}));
    EXPECT_EQ(names_in(mod_dir("m")), std::vector<std::string>{"a.xml"});
    auto content = get(mod_dir("m") / "a.xml");
    EXPECT_TRUE(content == "from x" || content == "from y") << content;
}

TEST_F(PackageTest, AFailedUnpackKeepsTheArchiveForAnotherTry) {
    // The bad entry comes after a good one, yet the whole unpack fails and not even "good.xml"
    // reaches the mod folder.
    make_raw_zip("m", "m.zip", {{"good.xml", "good"}, {"../escape.xml", "bad"}});
    auto r = extract("m", "m.zip");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to extract archive: ")) << r.error();
    EXPECT_TRUE(stdfs::exists(pkg_dir("m") / "m.zip"));
    // What the failed unpacking wrote is gone again, so the next try starts clean.
    EXPECT_EQ(names_in(mod_dir("m") / ".incoming"), std::vector<std::string>{"package"});
    EXPECT_FALSE(stdfs::exists(mod_dir("m") / "escape.xml"));
    EXPECT_FALSE(stdfs::exists(mods_dir() / "escape.xml"));

    // The archive kept from the failed try is overwritten under the same name, and the retry
    // succeeds with only its own file.
    make_raw_zip("m", "m.zip", {{"second.qvz", "2"}});
    r = extract("m", "m.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(row_names(*r), (std::vector<std::string>{"second.qvz"}));
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"second.qvz"}));

    // One that is no archive the launcher can read says so in the player's words first.
    put(pkg_dir("bad") / "broken.zip", "PK\x03\x04 not really a zip");
    r = extract("bad", "broken.zip");
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("Failed to extract archive: it is not an archive the launcher can read, "
                              "or it is damaged. Download it again.\n"))
        << r.error();
    // Detail may follow the first line of the message, but no text containing "Archive {".
    EXPECT_EQ(r.error().find("Archive {"), std::string::npos) << r.error();
}

// The package waits in a folder of its own: an entry of the same name is one more mod file.
TEST_F(PackageTest, AnEntryNamedLikeThePackageIsAModFileLikeAnyOther) {
    // After flattening, the inner "Mod/m.zip" is an ordinary file beside "a.qvz". It is not
    // unpacked again, and it keeps its own bytes instead of the outer package's.
    make_package("m", "m.zip", {{"Mod/m.zip", "inner"}, {"Mod/a.qvz", "aaa"}}, "zip -qr out.pkg Mod");
    auto r = extract("m", "m.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(row_names(*r), (std::vector<std::string>{"a.qvz", "m.zip"}));
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"a.qvz", "m.zip"}));
    EXPECT_EQ(get(mod_dir("m") / "m.zip"), "inner");
}

TEST_F(PackageTest, AnOlderVersionsFilesLeaveTheModFolder) {
    // The record lists the installed version's files; the player keeps notes beside them.
    put(mod_dir("m") / "old.qvz", "old");
    put(mod_dir("m") / "keep.xml", "old keep");
    put(mod_dir("m") / "notes.txt", "mine");
    // Each record entry has an empty hash and the type that `file_type_of` gives for its name, the
    // shape the save command takes.
    Json files = Json::array();
    for (const auto* name : {"old.qvz", "keep.xml", "../escape.txt"})
        files.push_back({{"filename", name}, {"hash", ""}, {"type", mods::file_type_of(name)}});
    Json mod = {{"id", "m"},         {"name", "M"},     {"author", "A"},  {"installedVersion", "1"},
                {"enabled", true},   {"loadOrder", 1u}, {"files", files}, {"isCustom", false},
                {"installedAt", "t"}};
    ASSERT_TRUE(call("save_mod_manifest",
                     {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", Json::array({mod})}}}}));
    // A file outside the mod folder that must survive the removal of the recorded old files,
    // whatever "../escape.txt" names.
    put(mods_dir() / "escape.txt", "outside the mod folder");

    // The archive is built from "." in the scratch folder, so its entries sit at the top with no
    // folder. keep.xml is in both versions, so it gets the new content instead of being deleted as
    // an old file.
    make_package("m", "m-2.zip", {{"keep.xml", "new keep"}, {"new.qvz", "new"}}, "zip -qr out.pkg .");
    auto r = extract("m", "m-2.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"keep.xml", "new.qvz", "notes.txt"}));
    EXPECT_EQ(get(mod_dir("m") / "keep.xml"), "new keep");
    EXPECT_TRUE(stdfs::exists(mods_dir() / "escape.txt"));

    // The test saves no new record, so the record still lists old.qvz and keep.xml. This commit
    // therefore removes keep.xml, while new.qvz, never recorded, stays with the player's notes.
    put(pkg_dir("m") / "single.qvz", "one file");
    r = extract("m", "single.qvz");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"new.qvz", "notes.txt", "single.qvz"}));
}

// Every file of a folder with its content, for comparing whole folders.
std::map<std::string, std::string> contents_of(const stdfs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::directory_iterator(folder))
        if (entry.is_regular_file()) out[entry.path().filename().string()] = read_text(entry.path());
    return out;
}

// Fixture for updating a recorded mod from version 1 to a staged version 2.
class ModUpdateTest : public PackageTest {
  protected:
    // Version 1 installed and recorded; the player edited its XML file and keeps notes beside it.
    void SetUp() override {
        PackageTest::SetUp();
        put(mod_dir("m") / "hud.qvz", "hud v1");
        put(mod_dir("m") / "hud.xml", "<hud edited-by-player/>");
        put(mod_dir("m") / "old.xml", "only in v1");
        put(mod_dir("m") / "notes.txt", "mine");
        Json files = Json::array();
        for (const auto* name : {"hud.qvz", "hud.xml", "old.xml"})
            files.push_back({{"filename", name}, {"hash", ""}, {"type", mods::file_type_of(name)}});
        Json mod = {{"id", "m"},         {"name", "M"},     {"author", "A"},  {"installedVersion", "1"},
                    {"enabled", true},   {"loadOrder", 1u}, {"files", files}, {"isCustom", false},
                    {"installedAt", "t"}};
        ASSERT_TRUE(
            call("save_mod_manifest",
                 {{"profile", "latest"}, {"manifest", {{"version", 1u}, {"mods", Json::array({mod})}}}}));
        // The snapshot taken here is what every failure and discard in these tests must leave
        // unchanged.
        before = contents_of(mod_dir("m"));
        // Version 2 drops old.xml, replaces hud.qvz and the edited hud.xml, and adds b.xml;
        // notes.txt is in neither version.
        make_package("m", "m-2.zip", {{"M/hud.qvz", "hud v2"}, {"M/hud.xml", "<hud v2/>"}, {"M/b.xml", "b"}},
                     "zip -qr out.pkg M");
    }
    std::map<std::string, std::string> before;
};

// The page checks the new files for duplicates of another mod after unpacking: until
// it commits, the installed version (with the player's edit) is exactly as it was,
// and a refused package leaves no trace.
TEST_F(ModUpdateTest, TheInstalledVersionChangesOnlyWhenThePageCommits) {
    // Unpacking alone stages the files; the mod folder still matches the snapshot.
    auto rows = unpack("m", "m-2.zip");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(row_names(*rows), (std::vector<std::string>{"b.xml", "hud.qvz", "hud.xml"}));
    EXPECT_EQ(contents_of(mod_dir("m")), before);
    EXPECT_EQ(get(mod_dir("m") / ".incoming" / "files" / "hud.qvz"), "hud v2") << "the page hashes it here";

    // Discarding removes the whole ".incoming", package included. A second discard with nothing
    // staged still succeeds.
    ASSERT_TRUE(call("discard_mod_package", {{"profile", "latest"}, {"modId", "m"}}));
    EXPECT_EQ(contents_of(mod_dir("m")), before);
    EXPECT_FALSE(stdfs::exists(mod_dir("m") / ".incoming"));
    ASSERT_TRUE(call("discard_mod_package", {{"profile", "latest"}, {"modId", "m"}})) << "nothing staged";

    // The discard also deleted the package, so it has to be built again before the next unpack.
    make_package("m", "m-2.zip", {{"M/hud.qvz", "hud v2"}, {"M/hud.xml", "<hud v2/>"}, {"M/b.xml", "b"}},
                 "zip -qr out.pkg M");
    ASSERT_TRUE(unpack("m", "m-2.zip"));
    ASSERT_TRUE(commit("m"));
    // old.xml is gone because it is recorded but absent from version 2. The player's edit to
    // hud.xml is replaced, and notes.txt, never recorded, stays.
    EXPECT_EQ(contents_of(mod_dir("m")),
              (std::map<std::string, std::string>{
                  {"b.xml", "b"}, {"hud.qvz", "hud v2"}, {"hud.xml", "<hud v2/>"}, {"notes.txt", "mine"}}));
    // `names_in` also lists folders, so this shows that ".incoming" is gone after the commit.
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"b.xml", "hud.qvz", "hud.xml", "notes.txt"}));

    // Nothing is staged any more, so a repeated commit fails, naming the ".incoming/files" path it
    // looked for.
    auto again = commit("m");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Mod package not found: " + (mod_dir("m") / ".incoming" / "files").string());
}

// Once the staged files are gone the discard has done its work: an empty staging
// folder that cannot be removed is no failure, and nothing is left for a commit.
TEST_F(ModUpdateTest, ADiscardWhoseEmptyStagingFolderStaysIsDone) {
    ASSERT_TRUE(unpack("m", "m-2.zip"));
    // Only the tree removal of ".incoming" is refused; the check below shows the folder stays.
    FailingOps ops;
    ops.failing = {mods::FileOps::Op::RemoveTree};
    ops.fail_names = {".incoming"};
    auto r = mods::discard_mod_package(state, "latest", "m", ops);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(contents_of(mod_dir("m")), before);
    ASSERT_TRUE(stdfs::exists(mod_dir("m") / ".incoming")) << "the folder the removal was refused";
    // Only folders remain, so every staged file was removed even though the folder itself could
    // not be.
    for (const auto& entry : stdfs::recursive_directory_iterator(mod_dir("m") / ".incoming"))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " is left";
    // An empty staging tree left behind is not taken as a staged version.
    auto again = commit("m");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("Mod package not found: ")) << again.error();
    EXPECT_EQ(contents_of(mod_dir("m")), before);
}

// A failure at any step of unpacking (a full disk on the Nth file, a broken or
// oversized package) leaves the mod folder as it was and nothing unpacked behind;
// a failed swap puts every installed file back.
TEST_F(ModUpdateTest, EveryFailureTakesBackWhatItWrote) {
    // Writing hud.xml fails with "no space". The error names its path inside the archive,
    // "M/hud.xml", with the system text and "(os error 28)".
    FailingOps ops;
    ops.error = std::make_error_code(std::errc::no_space_on_device);
    ops.fail_names = {"hud.xml"}; // the second or third file moved flat
    auto r = mods::extract_mod_package(state, "latest", "m", "m-2.zip", ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to copy M/hud.xml to mod dir: No space left on device (os error 28)");
    EXPECT_EQ(contents_of(mod_dir("m")), before);
    // The archive alone is left in ".incoming" for another try; nothing unpacked remains.
    EXPECT_EQ(names_in(mod_dir("m") / ".incoming"), std::vector<std::string>{"package"});

    // A second package in the same folder; its "../" entry fails the unpack with the same cleanup.
    make_raw_zip("m", "broken.zip", {{"a.xml", "a"}, {"../escape.xml", "bad"}});
    r = mods::extract_mod_package(state, "latest", "m", "broken.zip");
    ASSERT_FALSE(r);
    EXPECT_EQ(contents_of(mod_dir("m")), before);
    EXPECT_EQ(names_in(mod_dir("m") / ".incoming"), std::vector<std::string>{"package"});

    // Unpacked fine; the swap fails on the second file it moves in.
    ASSERT_TRUE(mods::extract_mod_package(state, "latest", "m", "m-2.zip"));
    // During the swap the same name fails. The message names only the mod file, 'hud.xml', and the
    // snapshot check shows hud.qvz, already moved in, is back to "hud v1".
    ops.fail_names = {"hud.xml"};
    auto done = mods::commit_mod_package(state, "latest", "m", ops);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Failed to replace mod file 'hud.xml'.\nNo space left on device (os error 28)");
    EXPECT_EQ(contents_of(mod_dir("m")), before);
    EXPECT_EQ(
        contents_of(mod_dir("m") / ".incoming" / "files"),
        (std::map<std::string, std::string>{{"b.xml", "b"}, {"hud.qvz", "hud v2"}, {"hud.xml", "<hud v2/>"}}))
        << "the staged version stays for another try";
    // Without the failing operations, the same staged files commit normally.
    ASSERT_TRUE(mods::commit_mod_package(state, "latest", "m"));
    EXPECT_EQ(get(mod_dir("m") / "hud.xml"), "<hud v2/>");
}

// The new version is in once the swap is recorded as done; an old file that the
// system will not let go is never answered as a success, and the next command that
// touches the mod folders removes it.
TEST_F(ModUpdateTest, ACommitThatCannotRemoveAnOldFileSaysSo) {
    // Old files are removed only after the new files are in, as the hud.xml check below shows.
    ASSERT_TRUE(unpack("m", "m-2.zip"));
    struct Ops : mods::FileOps {
        // Every operation passes with an empty error_code except Remove on a path whose file name
        // is old.xml, which gets "operation not permitted".
        std::error_code gate(Op op, const stdfs::path& path) const override {
            bool old = path.filename() == "old.xml";
            return op == Op::Remove && old ? std::make_error_code(std::errc::operation_not_permitted)
                                           : std::error_code{};
        }
    } ops;
    auto r = mods::commit_mod_package(state, "latest", "m", ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to remove the old version's file 'old.xml'.\nOperation not permitted (os error 1)");
    EXPECT_EQ(get(mod_dir("m") / "hud.xml"), "<hud v2/>");
    // The discard removes the old.xml that the commit could not, leaving version 2 and the notes.
    ASSERT_TRUE(call("discard_mod_package", {{"profile", "latest"}, {"modId", "m"}}));
    EXPECT_EQ(names_in(mod_dir("m")), (std::vector<std::string>{"b.xml", "hud.qvz", "hud.xml", "notes.txt"}));
}

TEST_F(PackageTest, APackageThatUnpacksTooLargeIsRefusedAndLeavesNothing) {
    // Three pinned points: an empty package allows 1 GiB, 20 MiB allows 2000 MiB (100 times as
    // much), and 1 TiB is held to 8 GiB.
    EXPECT_EQ(mods::max_unpacked_size(0), std::uint64_t{1} << 30);
    EXPECT_EQ(mods::max_unpacked_size(20u << 20), 2000ull << 20);
    EXPECT_EQ(mods::max_unpacked_size(std::uint64_t{1} << 40), std::uint64_t{8} << 30);

    // A small first entry, then one whose header claims 2 GiB.
    put(tmp.path() / "bomb.py", R"(import sys, zipfile, struct
path = sys.argv[1]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.xml', 'small')
    z.writestr('huge.qvz', 'x' * 1000)
data = bytearray(open(path, 'rb').read())
with zipfile.ZipFile(path) as z:
    info = z.getinfo('huge.qvz')
struct.pack_into('<I', data, info.header_offset + 22, 0x7fffffff)
central = data.find(b'PK\x01\x02', data.find(b'PK\x01\x02') + 4)
struct.pack_into('<I', data, central + 24, 0x7fffffff)
open(path, 'wb').write(data)
)");
    stdfs::create_directories(pkg_dir("m"));
    ASSERT_EQ(run_in(tmp.path(), "python3 bomb.py '" + (pkg_dir("m") / "m.zip").string() + "'"), 0);
    // A file left in ".incoming/extracted" from an earlier attempt must also be gone once this
    // unpack fails.
    put(mod_dir("m") / ".incoming" / "extracted" / "left-from-before.xml");

    auto r = extract("m", "m.zip");
    ASSERT_FALSE(r);
    // A package this small gets the 1 GiB limit, shown as 1024 MiB. The refusal comes from the
    // size claimed in the entry header, not from writing 2 GiB.
    EXPECT_EQ(r.error(), "Failed to extract archive: it would unpack to more than 1024 MiB.");
    // Before the test the mod folder held nothing but the staging folder, and afterwards
    // ".incoming" holds only the package.
    EXPECT_EQ(names_in(mod_dir("m")), std::vector<std::string>{".incoming"});
    EXPECT_EQ(names_in(mod_dir("m") / ".incoming"), std::vector<std::string>{"package"});
}

TEST_F(PackageTest, MissingArchive) {
    auto r = extract("m", "gone.zip");
    ASSERT_FALSE(r);
    // The error names the full path where the package was looked for.
    EXPECT_EQ(r.error(), "Archive not found: " + (pkg_dir("m") / "gone.zip").string());
}

TEST_F(PackageTest, HostileEntriesNeverWriteOrReadOutsideTheModFolder) {
    put(tmp.path() / "canary.txt", "alive");
    put(tmp.path() / "outside" / "keep.txt", "keep");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    // Each case reuses mod "evil" and overwrites evil.zip. Every one must fail and leave the
    // canary untouched.
    const std::vector<Case> cases = {
        {"climbing out", {{"../../../../canary.txt", "overwritten"}}},
        {"absolute path", {{(tmp.path() / "canary.txt").string(), "overwritten"}}},
        {"climbing out inside a folder", {{"a/../../../../../canary.txt", "overwritten"}}},
    };
    for (const auto& c : cases) {
        make_raw_zip("evil", "evil.zip", c.entries);
        auto r = extract("evil", "evil.zip");
        EXPECT_FALSE(r) << c.what;
        EXPECT_EQ(get(tmp.path() / "canary.txt"), "alive") << c.what;
    }

    // A link to a folder outside, then a file "inside" it; and a link to a file outside.
    auto scratch = tmp.path() / "links";
    stdfs::create_directories(scratch / "pkg");
    stdfs::create_symlink(tmp.path() / "outside", scratch / "pkg" / "door");
    stdfs::create_symlink(tmp.path() / "canary.txt", scratch / "pkg" / "secret.xml");
    ASSERT_EQ(run_in(scratch, "zip -q --symlinks -r ../links.zip pkg"), 0);
    put(scratch / "pkg2" / "door" / "keep.txt", "overwritten");
    stdfs::remove(scratch / "pkg" / "door");
    stdfs::rename(scratch / "pkg2" / "door", scratch / "pkg" / "door");
    ASSERT_EQ(run_in(scratch, "zip -q -r ../links.zip pkg/door/keep.txt"), 0);
    stdfs::create_directories(pkg_dir("links"));
    stdfs::rename(tmp.path() / "links.zip", pkg_dir("links") / "links.zip");

    // The unpack fails as a whole. The file outside keeps its content, and the link to the canary
    // yields no secret.xml.
    auto r = extract("links", "links.zip");
    EXPECT_FALSE(r) << "writing through a link is refused";
    EXPECT_EQ(get(tmp.path() / "outside" / "keep.txt"), "keep");
    EXPECT_FALSE(stdfs::exists(mod_dir("links") / "secret.xml"));
    EXPECT_EQ(get(tmp.path() / "canary.txt"), "alive");
}

TEST_F(PackageTest, LinksInsideAPackageAreNotFollowed) {
    put(tmp.path() / "canary.txt", "secret content");
    auto scratch = tmp.path() / "links";
    stdfs::create_directories(scratch / "pkg");
    put(scratch / "pkg" / "real.xml", "real");
    stdfs::create_symlink(tmp.path() / "canary.txt", scratch / "pkg" / "secret.xml");
    // A link to its own parent folder, which must cause no loop.
    stdfs::create_symlink("..", scratch / "pkg" / "loop");
    ASSERT_EQ(run_in(scratch, "zip -q --symlinks -r ../out.zip pkg"), 0);
    stdfs::create_directories(pkg_dir("m"));
    stdfs::rename(tmp.path() / "out.zip", pkg_dir("m") / "m.zip");

    // Unlike the previous test no entry sits under a link, so the unpack succeeds. Both links are
    // skipped and only real.xml is unpacked.
    auto r = extract("m", "m.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(row_names(*r), std::vector<std::string>{"real.xml"});
    EXPECT_EQ(names_in(mod_dir("m")), std::vector<std::string>{"real.xml"});
}

TEST_F(PackageTest, NamesFromThePageStayInsideTheModsFolder) {
    put(tmp.path() / "data" / "x.qvz", "canary");
    // Each name is rejected with "Invalid file name: " and the name itself, the empty one
    // included.
    for (const std::string bad : {"../../../x.qvz", "..", "a/b.zip", ""}) {
        auto r = extract("m", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Invalid file name: " + bad);
    }
    auto r = call("extract_mod_package",
                  {{"profile", "latest"}, {"modId", "../.."}, {"archiveFilename", "x.qvz"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid mod id: ../..");
}

// Every download goes to mod "hud-pack" in profile "beta", so files land in pkg_dir("hud-pack",
// "beta").
class ModDownloadTest : public PackageTest {
  protected:
    HttpServer server;
    Json args(const std::string& url, const std::string& filename = "pack.zip") {
        return {{"profile", "beta"}, {"modId", "hud-pack"}, {"url", url}, {"filename", filename}};
    }
};

TEST_F(ModDownloadTest, DownloadsIntoTheModFolderWithProgress) {
    const std::string body(100000, 'z');
    server.serve_text("/mods/pack.zip", body);
    state.inner().cancel_flag->store(true); // an old cancel request does not stop a new download
    auto r = call("download_mod_file", args(server.url("/mods/pack.zip")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (pkg_dir("hud-pack", "beta") / "pack.zip").string());
    EXPECT_EQ(get(pkg_dir("hud-pack", "beta") / "pack.zip"), body);
    EXPECT_EQ(names_in(pkg_dir("hud-pack", "beta")), std::vector<std::string>{"pack.zip"});
    // The download clears the cancel flag it was started with, as the comment above it says.
    EXPECT_FALSE(state.inner().cancel_flag->load());

    std::uint64_t last = 0;
    int events = 0;
    // Each progress event reports "downloading" with the full total of 100000, and the last one
    // reaches that total.
    for (const auto& e : host.events()) {
        if (e.name != "progress_info") continue;
        ++events;
        EXPECT_EQ(e.payload["state"], "downloading");
        EXPECT_EQ(e.payload["total"], 100000u);
        last = e.payload["current"];
    }
    EXPECT_GT(events, 0);
    EXPECT_EQ(last, 100000u);
}

TEST_F(ModDownloadTest, FailuresAnswerTheDownloadTexts) {
    auto url = server.url("/missing.zip");
    auto r = call("download_mod_file", args(url));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Download failed with HTTP status 404 for `" + url + "`.");
    EXPECT_FALSE(stdfs::exists(mod_dir("hud-pack", "beta") / "pack.zip"));
    // The mod folder is created even though the download failed; only the file is missing.
    EXPECT_TRUE(stdfs::is_directory(mod_dir("hud-pack", "beta")));
}

TEST_F(ModDownloadTest, ACancelDuringTheDownloadAnswersCancelled) {
    server.handle("/slow.zip", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, std::string(200000, 's'));
        // At 20000 bytes per second the 200000 bytes take about ten seconds, enough time to cancel
        // after the first progress event.
        r.bytes_per_second = 20000;
        return r;
    });
    // The command runs without waiting; `wait` collects its answer once the cancel has been sent.
    auto pending = start_command(table, host, state, "download_mod_file", args(server.url("/slow.zip")));
    ASSERT_TRUE(host.wait_for_event("progress_info", 10000));
    ASSERT_TRUE(call("cancel_task"));
    auto r = pending->wait(host);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CANCELLED");
    EXPECT_FALSE(stdfs::exists(mod_dir("hud-pack", "beta") / "pack.zip"));
}

// A new version of a one-file mod has the installed file's name: whatever becomes of
// the download, the installed file stays as it was until the page commits the new one.
TEST_F(ModDownloadTest, TheInstalledFileOfTheSameNameIsNeverWritten) {
    server.serve_text("/missing.qvz", "", 404);
    server.handle("/cut.qvz", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, "only the first bytes");
        // The response declares 100000 bytes but carries only a short text and then closes, so the
        // download ends short.
        r.content_length = false;
        r.headers.emplace_back("Content-Length", "100000");
        r.close = true;
        return r;
    });
    server.handle("/slow.qvz", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, std::string(200000, 's'));
        r.bytes_per_second = 20000;
        return r;
    });
    server.serve_text("/good.qvz", "version two");
    auto installed = mod_dir("hud-pack", "beta") / "hud.qvz";
    struct Case {
        const char* path;
        bool cancel;
        // The "/cut.qvz" case uses an empty prefix, which any error message starts with, so it
        // only requires a failure.
        const char* error_start; // nullptr: succeeds
    };
    const std::vector<Case> cases = {
        {"/slow.qvz", true, "CANCELLED"}, // first: its progress is the first event of the test
        {"/missing.qvz", false, "Download failed with HTTP status 404"},
        {"/cut.qvz", false, ""},
        {"/good.qvz", false, nullptr},
    };
    for (const auto& c : cases) {
        // The installed file is reset for each case, so each check stands on its own.
        put(installed, "version one");
        auto pending =
            start_command(table, host, state, "download_mod_file", args(server.url(c.path), "hud.qvz"));
        if (c.cancel) {
            ASSERT_TRUE(host.wait_for_event("progress_info", 10000)) << c.path;
            ASSERT_TRUE(call("cancel_task"));
        }
        auto r = pending->wait(host);
        if (c.error_start) {
            ASSERT_FALSE(r) << c.path;
            EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.path << ": " << r.error();
            // Whatever failed, the package folder holds no partial file.
            EXPECT_TRUE(names_in(pkg_dir("hud-pack", "beta")).empty()) << c.path << ": no partial file stays";
        } else {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            EXPECT_EQ(get(pkg_dir("hud-pack", "beta") / "hud.qvz"), "version two");
        }
        EXPECT_EQ(get(installed), "version one") << c.path;
        // Only ".incoming" and the installed file exist, so no download ever wrote beside it.
        EXPECT_EQ(names_in(mod_dir("hud-pack", "beta")), (std::vector<std::string>{".incoming", "hud.qvz"}))
            << c.path;
    }
}

TEST_F(ModDownloadTest, OnlyHttpUrlsAndPlainNames) {
    put(tmp.path() / "canary.zip", "canary");
    auto r = call("download_mod_file", args("file://" + (tmp.path() / "canary.zip").string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid download URL: file://" + (tmp.path() / "canary.zip").string());
    // The URL is refused before the "beta" mods folder is created.
    EXPECT_FALSE(stdfs::exists(mods_dir("beta")));

    server.serve_text("/x.zip", "evil");
    for (const std::string bad : {"../../../../canary.zip", "..", "a/b"}) {
        r = call("download_mod_file", args(server.url("/x.zip"), bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Invalid file name: " + bad);
    }
    EXPECT_EQ(get(tmp.path() / "canary.zip"), "canary");
    // Bad names are refused before any request reaches the server.
    EXPECT_EQ(server.request_count("/x.zip"), 0u);
}

} // namespace
} // namespace vh::test
