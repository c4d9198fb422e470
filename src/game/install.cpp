#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/game_ledger.hpp"
#include "game/manifest.hpp"
#include "game/profile.hpp"
#include "game/uninstall.hpp"
#include "game/utils.hpp"

namespace vh::game {
namespace {

using ledger::Ledger;

// The build's archive signature key; empty in this build, so no signature is checked.
constexpr std::string_view PUB_KEY = "";

std::string show(const stdfs::path& p) {
    return text::utf8_lossy(p.native());
}

// Refuses, before anything is downloaded or removed, a folder whose "manifest.json"
// (beside the game or in its sub-folder) is someone else's file.
Result<> check_manifest_names(const stdfs::path& install_dir, Ledger& l) {
    for (const std::string& rel :
         {std::string("manifest.json"), std::string(game_subfolder) + "/manifest.json"}) {
        if (auto refusal = foreign_manifest_error(install_dir / rel, placed_by_launcher(l, rel)))
            return fail(*refusal);
    }
    return {};
}

// The first folder on the way to `rel` that is something else (a file, a link), unless
// it is the launcher's own file (which the install may set aside).
std::optional<std::string> blocked_on_the_way(Ledger& l, const std::string& rel) {
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        auto prefix = rel.substr(0, slash);
        struct stat st {};
        if (::lstat((l.root() / prefix).c_str(), &st) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) continue;
        if (l.launchers(prefix)) return std::nullopt;
        return prefix;
    }
    return std::nullopt;
}

// Where the release's files will land below the install folder ("" or the game's
// sub-folder and "/"): where the build there lies (its executable, else the files
// the ledger recorded for the game, else its manifest), else the game's sub-folder
// when the folder holds one, else the install folder itself. Only where to look
// for files in the way before the download; the unpacking itself looks at each
// entry where it lands.
std::string release_prefix(Ledger& l, const stdfs::path& install_dir) {
    const std::string sub = std::string(game_subfolder) + "/";
    if (regular_file_exists(find_exec(install_dir)))
        return game_folder_prefix(install_dir, find_game_folder(install_dir));
    std::optional<bool> below_sub;
    for (const auto* e : l.entries())
        if (is_game_entry(*e) && e->home != "manifest.json" && e->home != sub + "manifest.json")
            below_sub = below_sub.value_or(true) && e->home.starts_with(sub);
    if (below_sub) return *below_sub ? sub : "";
    if (read_local_manifest(install_dir / "manifest.json").state == LocalManifest::State::Valid) return "";
    struct stat st {};
    if (::lstat((install_dir / game_subfolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return sub;
    return "";
}

// The release's files that would land on files the launcher did not put there,
// looked up in its manifest before anything is downloaded: a file whose bytes are
// the release's (or the previous build's, which goes first) is the game's where
// the ledger allows it; any other is in the way. `previous_bytes`: by path below
// the install folder.
std::vector<std::string> release_in_the_way(Ledger& l, const Manifest& release, const std::string& prefix,
                                            const std::map<std::string, std::string>& previous_bytes) {
    std::set<std::string> out;
    for (const auto& [key, file] : release.files) {
        auto rel = prefix + key;
        if (auto blocked = blocked_on_the_way(l, rel)) {
            out.insert(*blocked);
            continue;
        }
        struct stat st {};
        if (::lstat((l.root() / rel).c_str(), &st) != 0 || l.launchers(rel)) continue;
        if (!S_ISDIR(st.st_mode)) {
            if (l.release_bytes(rel, file.sha256)) continue;
            if (auto it = previous_bytes.find(rel);
                it != previous_bytes.end() && l.release_bytes(rel, it->second))
                continue;
        }
        out.insert(rel);
    }
    return {out.begin(), out.end()};
}

std::string in_the_way_error(const stdfs::path& install_dir, const std::vector<std::string>& paths,
                             bool downloaded, bool history_known) {
    constexpr std::size_t shown = 5;
    std::string names;
    for (std::size_t i = 0; i < paths.size() && i < shown; ++i)
        names += (i ? ", `" : "`") + text::utf8_lossy(paths[i]) + "`";
    if (paths.size() > shown) names += " and " + std::to_string(paths.size() - shown) + " more";
    const char* why = history_known
                          ? ". The launcher did not put them there, so nothing was "
                          : ". They are not the release's files, and the launcher cannot tell them for "
                            "files it put there, so nothing was ";
    return "The folder `" + show(install_dir) +
           "` already holds files that the game would overwrite: " + names + why +
           (downloaded ? "installed" : "downloaded") +
           " and they were left untouched.\nMove them elsewhere or choose another folder for the game.";
}

// Refuses, before the download, a release that does not fit in the free space of
// the install folder's file system, by the sizes its manifest gives (a file of the
// release's size already at its path counts as there: it is the game's, or the
// unpacking refuses it anyway).
Result<> check_free_space(const stdfs::path& install_dir, const Manifest& release,
                          const std::string& prefix) {
    std::uint64_t needed = 0;
    for (const auto& [key, file] : release.files) {
        struct stat st {};
        auto path = install_dir / (prefix + key);
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == file.size)
            continue;
        needed += file.size;
    }
    struct statvfs vfs {};
    if (::statvfs(install_dir.c_str(), &vfs) != 0) return {};
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (needed <= free) return {};
    return fail(
        "There is not enough free space in `" + show(install_dir) + "` for the game: it needs " +
        text::byte_size_text(needed) + " and " + text::byte_size_text(free) +
        " are free, so nothing was downloaded.\nFree some space or choose another folder for the game.");
}

// Removes the previous build: what the ledger names as the game's, and in a folder
// whose history the ledger does not know, the files of the game folder's
// "manifest.json" whose bytes are still the ones it lists. Nothing else: the folder
// may hold the player's or the game's own files.
Result<> remove_previous_build(Ledger& l, const std::optional<Manifest>& previous,
                               const std::string& prefix) {
    auto tx = l.begin("install");
    std::vector<const Manifest*> manifests;
    if (previous) manifests.push_back(&*previous);
    auto by_bytes = record_game_removal(l, tx, manifests, prefix);
    record_folder_removal(l, tx);
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    remove_emptied_folders(l.root(), by_bytes, {});
    return {};
}

// Each archive entry as it streams: recorded in the ledger before it lands and
// confirmed after. An entry lands only on a free name, or over a file the ledger
// names as the launcher's (set aside, removed once the install is committed). A
// file already there with the entry's very bytes is taken as the game's where the
// ledger allows it; anything else is in the way. Once one file is in the way the
// rest of the archive is only read, to name every such file in one answer, and the
// install is undone.
class Landing {
  public:
    Landing(Ledger& l, ledger::Tx& tx) : l_(l), tx_(tx) {
        hooks_.before = [this](archive::Entry& e) { return before(e); };
        hooks_.after = [this](const archive::Entry& e, archive::Hooks::Action a, const std::string& sha256) {
            return after(e, a, sha256);
        };
        hooks_.dropped = [this](const archive::Entry& e) { tx_.remove(e.path); };
        hooks_.create = [this](const archive::Entry& e) { return create(e); };
        hooks_.link = [this](const archive::Entry& e) { return link(e); };
    }
    const archive::Hooks& hooks() const { return hooks_; }
    const std::vector<std::string>& replaced() const { return replaced_; }
    std::vector<std::string> in_the_way() const { return {in_the_way_.begin(), in_the_way_.end()}; }
    const std::optional<std::string>& failure() const { return failure_; }

  private:
    using Action = archive::Hooks::Action;

    std::unexpected<archive::Error> stop(const ledger::Failure& f) {
        failure_ = f.text;
        return std::unexpected(archive::Error{archive::Error::Stage::Extract, f.text});
    }
    bool refusal(const ledger::Failure& f) const {
        return f.error == ledger::Refusal::Occupied || f.error == ledger::Refusal::ThroughLink ||
               f.error == ledger::Refusal::NotTheLaunchers;
    }
    // Only looking for the files in the way: nothing more is written or recorded.
    bool looking() const { return !in_the_way_.empty(); }
    Action in_the_way(const std::string& path) {
        in_the_way_.insert(path);
        return Action::Skip;
    }
    // Sets the launcher's file at `rel` aside; it goes once the install is committed.
    std::expected<void, ledger::Failure> replace(const std::string& rel) {
        auto hidden = tx_.set_aside(rel);
        if (!hidden) return std::unexpected(hidden.error());
        replaced_.push_back(*hidden);
        return {};
    }

    std::expected<Action, archive::Error> before(archive::Entry& e) {
        for (auto slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1)) {
            auto prefix = e.path.substr(0, slash);
            struct stat st {};
            if (::lstat((l_.root() / prefix).c_str(), &st) != 0) break;
            if (S_ISDIR(st.st_mode)) continue;
            if (!l_.launchers(prefix)) return in_the_way(prefix);
            if (looking()) break; // the launcher's own file would have been set aside
            if (auto r = replace(prefix); !r) return stop(r.error());
            break;
        }
        struct stat st {};
        const bool there = ::lstat((l_.root() / e.path).c_str(), &st) == 0;
        if (e.kind == archive::EntryKind::Directory) {
            // Folders are made by the ledger (recorded as the launcher's); one there is used as it is.
            if (there && !S_ISDIR(st.st_mode)) {
                if (!l_.launchers(e.path)) return in_the_way(e.path);
                if (looking()) return Action::Skip;
                if (auto r = replace(e.path); !r) return stop(r.error());
            }
            if (looking()) return Action::Skip;
            if (auto made = tx_.make_folders(e.path); !made) {
                if (!refusal(made.error())) return stop(made.error());
                in_the_way_.insert(e.path);
            }
            return Action::Skip;
        }
        if (e.kind == archive::EntryKind::File && wants_exec_bit(stdfs::path(e.path).filename().native()))
            e.mode |= 0755;
        if (there) {
            if (l_.launchers(e.path)) {
                if (looking()) return Action::Skip;
                if (auto r = replace(e.path); !r) return stop(r.error());
            } else if (e.kind == archive::EntryKind::File && S_ISREG(st.st_mode) &&
                       !l_.knows_whole_history()) {
                return Action::Hash; // perhaps the release's own bytes, left by an older launcher
            } else {
                return in_the_way(e.path);
            }
        }
        if (looking()) return Action::Skip;
        // A regular file is made now, without a name, and recorded with its identity; a
        // hard link is recorded with the file it names; a symbolic link is made by link().
        if (e.kind == archive::EntryKind::Symlink) return Action::Write;
        if (e.kind == archive::EntryKind::File) {
            auto made = tx_.create(e.path, ledger::Meta::install(), e.mode);
            if (!made) {
                if (!refusal(made.error())) return stop(made.error());
                in_the_way_.insert(e.path);
                return Action::Skip;
            }
            file_ = std::move(*made);
        } else {
            auto as = l_.regular_file_at(e.target);
            if (!as) {
                in_the_way_.insert(e.path); // the file it names is not there: nothing to link
                return Action::Skip;
            }
            if (auto expected = tx_.expect(e.path, ledger::Meta::install(), *as); !expected) {
                if (!refusal(expected.error())) return stop(expected.error());
                in_the_way_.insert(e.path);
                return Action::Skip;
            }
        }
        return Action::Write;
    }

    // The file before() made for the entry: its data goes there.
    std::expected<int, archive::Error> create(const archive::Entry&) const { return file_.get(); }

    // A symbolic link, made and recorded by the ledger; one whose name was taken
    // meanwhile is in the way.
    std::expected<bool, archive::Error> link(const archive::Entry& e) {
        auto made = tx_.link(e.path, e.target, ledger::Meta::install());
        if (made) return true;
        if (!refusal(made.error())) return stop(made.error());
        in_the_way_.insert(e.path);
        return false;
    }

    std::expected<void, archive::Error> after(const archive::Entry& e, Action action,
                                              const std::string& sha256) {
        if (action == Action::Hash) {
            if (!l_.release_bytes(e.path, sha256)) {
                in_the_way_.insert(e.path);
                return {};
            }
            if (looking()) return {};
            if (auto adopted = tx_.adopt(e.path, ledger::Meta::install(), sha256); !adopted)
                return stop(adopted.error());
            return {};
        }
        if (e.kind == archive::EntryKind::Symlink) return {}; // recorded whole as link() made it
        auto landed = tx_.landed(e.path, sha256, file_.get());
        file_ = fs::UniqueFd();
        if (!landed) {
            if (!refusal(landed.error())) return stop(landed.error());
            in_the_way_.insert(e.path); // someone's file took the name while it was written
        }
        return {};
    }

    Ledger& l_;
    ledger::Tx& tx_;
    archive::Hooks hooks_;
    std::set<std::string> in_the_way_;
    std::vector<std::string> replaced_;
    std::optional<std::string> failure_;
    fs::UniqueFd file_; // the file being written, until it has its name
};

// The install folder's ledger, made with the folder when it does not exist yet.
Result<Ledger> open_for_install(const stdfs::path& launcher_dir, const stdfs::path& install_dir) {
    auto opened = Ledger::open(launcher_dir, install_dir, Ledger::Missing::Create);
    if (opened) return std::move(*opened);
    struct stat st {};
    if (opened.error().error.category() != ledger::refusal_category() &&
        (::stat(install_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        auto ec = opened.error().error;
        if (!ec || ec == std::errc::no_such_file_or_directory)
            ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error("Failed to create game directory.", ec));
    }
    return fail(opened.error().text);
}

} // namespace

Result<> QvAppProfile::download_and_install(app::EventSink* events, const std::vector<std::string>& zip_urls,
                                            const std::vector<std::string>& sig_urls,
                                            const app::CancelFlag& cancel,
                                            const std::optional<std::string>& manifest_url) {
    if (zip_urls.empty()) return fail("Did not get any download URLs.");
    // A "manifest.json" that is no regular file (a pipe would block its reader) is
    // refused before anything else, unread.
    for (const auto& folder : {install_dir_, install_dir_ / game_subfolder}) {
        auto file = folder / "manifest.json";
        if (read_local_manifest(file).state == LocalManifest::State::NotRegular)
            return fail(*foreign_manifest_error(file, false));
    }
    // The release's file list, when the caller named it: the files in its way and
    // the space it needs are then found before the download. Without it, the
    // unpacking finds them.
    std::optional<Manifest> release;
    if (manifest_url) {
        auto fetched = fetch_manifest(*manifest_url);
        if (fetched) {
            release = std::move(*fetched);
        } else {
            auto why = fetched.error();
            std::ranges::replace(why, '\n', ' ');
            print_stderr_line(
                "[download_and_install] Could not look for files in the game's way and for free "
                "space before the download: " +
                why + " They are looked for while unpacking.");
        }
    }
    {
        auto l = TRY(open_for_install(launcher_dir_, install_dir_));
        TRY(check_manifest_names(install_dir_, l));
        // The build there and the bytes its own manifest lists (an older launcher's).
        const std::string previous_prefix = game_folder_prefix(install_dir_, find_game_folder(install_dir_));
        auto previous = installed_manifest(l, previous_prefix + "manifest.json");
        const std::string prefix = release ? release_prefix(l, install_dir_) : std::string();
        if (release) {
            std::map<std::string, std::string> previous_bytes;
            if (previous)
                for (const auto& [key, file] : previous->files)
                    previous_bytes[previous_prefix + key] = file.sha256;
            if (auto in_the_way = release_in_the_way(l, *release, prefix, previous_bytes);
                !in_the_way.empty())
                return fail(in_the_way_error(install_dir_, in_the_way, false, l.knows_whole_history()));
        }
        TRY(remove_previous_build(l, previous, previous_prefix));
        if (release) TRY(check_free_space(install_dir_, *release, prefix));
    }

    const std::string& url = zip_urls.front();
    if (url.size() >= 4 && url.ends_with(".exe")) return install_from_exe(events, url, cancel);

    std::string type = url.ends_with(".tar.gz") || url.ends_with(".tgz") ? "tar.gz" : "zip";
    auto archive_path = temp_dir_ / ("update." + type);
    // The archive goes however the install ends: a failed one must not keep a full
    // disk full.
    struct Fetched {
        const stdfs::path& path;
        OwnFile file;
        ~Fetched() { file.remove(path); }
    } fetched{archive_path, {}};
    TRY(download(url, archive_path, events, cancel, &fetched.file));

    if (!sig_urls.empty() && PUB_KEY.empty()) {
        print_stderr_line(
            "[download_and_install] Signature URL provided but PUB_KEY is empty \u2014 skipping "
            "verification.");
    }
    emit_progress(events, {"installing", 0, 0});

    // Each entry is recorded before it lands, as the archive streams: a killed
    // install is undone from the ledger by the next command on the folder (or the
    // next start), and until then the channel does not count as installed.
    auto l = TRY(open_game_ledger(launcher_dir_, install_dir_));
    auto tx = l.begin("install");
    Landing landing(l, tx);
    bool tar = type == "tar.gz";
    auto unpacked = archive::extract(
        archive_path, install_dir_, tar ? archive::Format::TarGz : archive::Format::Zip,
        std::numeric_limits<std::uint64_t>::max(), archive::default_max_entries, &landing.hooks());
    if (landing.failure()) {
        tx.rollback();
        return fail(*landing.failure());
    }
    if (!unpacked) {
        tx.rollback();
        return fail(extract_error_text(unpacked.error(), tar, install_dir_));
    }
    if (auto in_the_way = landing.in_the_way(); !in_the_way.empty()) {
        tx.rollback();
        return fail(in_the_way_error(install_dir_, in_the_way, true, l.knows_whole_history()));
    }
    for (const auto& hidden : landing.replaced())
        tx.remove(hidden);
    if (auto committed = tx.commit(); !committed) return fail(committed.error().text);
    note_update(l, false);
    fetched.file.remove(archive_path);
    return install();
}

Result<> QvAppProfile::install_from_exe(app::EventSink* events, const std::string& url,
                                        const app::CancelFlag& cancel) {
    bool game_installer = text::ascii_lower(url).find("vornhold2ceinstall") != std::string::npos;
    std::error_code ec;
    stdfs::create_directories(temp_dir_, ec);
    if (ec) return fail("Failed to create temp directory.\n" + os_error_detail(ec));
    auto slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (!fs::is_plain_component(name)) return fail("Invalid installer URL `" + url + "`.");
    auto file = temp_dir_ / name;
    TRY(download(url, file, events, cancel));

    if (!path_exists(file)) {
        return fail(
            "Installer was downloaded but the file no longer exists at:\n" + show(file) +
            "\nThis is likely caused by Windows Defender or antivirus software quarantining the file. Try "
            "adding an exclusion for the Vornhold 2 Launcher folder.");
    }
    auto opened = fs::open_regular_file(file, O_RDONLY);
    if (!opened)
        return fail("Failed to open downloaded installer for validation.\n" +
                    os_error_detail(opened.error()));
    int fd = opened->release();
    unsigned char magic[2];
    ssize_t n = ::read(fd, magic, 2);
    struct stat st {};
    std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    ::close(fd);
    if (n != 2) {
        return fail("Downloaded installer is too small to be a valid executable (" + show(file) +
                    "). The file may not exist on the remote server.");
    }
    if (magic[0] != 'M' || magic[1] != 'Z') {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X %02X", magic[0], magic[1]);
        return fail("Downloaded file is not a valid Windows executable (size: " + std::to_string(size) +
                    " bytes, header: " + hex +
                    ").\nThe server may have returned an error page instead of the installer.\nURL: " + url);
    }
    if (!game_installer) return fail("EXE installers are only supported on Windows.");
    stdfs::create_directories(install_dir_, ec);
    if (ec) return fail("Failed to create install directory.\n" + os_error_detail(ec));
    return fail("NSIS installers are only supported on Windows.");
}

// The unpacking already gave the game's binaries their executable bits, entry by
// entry; no walk over the folder here, which holds the player's files too.
Result<> QvAppProfile::install() {
    print_stdout_line("Starting runtime dependency installation...");
    print_stdout_line("Install folder: " + show(install_dir_));
    print_stdout_line("Setting executable permissions on game binaries...");
    auto exe = find_exec(install_dir_);
    if (!path_exists(exe)) {
        print_stdout_line("Game executable not found \u2014 skipping permission fix.");
        return {};
    }
    struct stat st {};
    if (::lstat(exe.c_str(), &st) != 0) {
        return fail("Failed to read permissions for " + show(exe) + ": " + os_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) return {}; // a link's target may lie outside the game: left alone
    // Unchanged bits are not set again: that would move the file's change time.
    if ((st.st_mode & 0755) != 0755 && ::chmod(exe.c_str(), (st.st_mode & 07777) | 0755) != 0) {
        return fail("Failed to set executable permissions on " + show(exe) + ": " + os_error_text(errno));
    }
    print_stdout_line("Set executable permissions on: " + show(exe));
    return {};
}

void QvAppProfile::set_executable_recursive(const stdfs::path& folder) {
    game::set_executable_recursive(folder);
}

} // namespace vh::game
