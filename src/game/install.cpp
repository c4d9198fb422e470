#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/install_record.hpp"
#include "game/manifest.hpp"
#include "game/profile.hpp"
#include "game/uninstall.hpp"
#include "game/utils.hpp"

namespace vh::game {
namespace {

// The build's archive signature key; empty in this build, so no signature is checked.
constexpr std::string_view PUB_KEY = "";

std::string show(const stdfs::path& p) {
    return text::utf8_lossy(p.native());
}

// Refuses, before anything is downloaded or removed, a folder whose "manifest.json"
// (beside the game or in its sub-folder) is someone else's file.
Result<> check_manifest_names(const stdfs::path& install_dir, const InstallRecord& record) {
    auto manifest_path = install_dir / "manifest.json";
    if (read_local_manifest(manifest_path).state == LocalManifest::State::NotRegular) {
        return fail("Failed to remove old game files.\n`" + show(manifest_path) +
                    "` is not a regular file; it was left untouched.");
    }
    for (const std::string& rel :
         {std::string("manifest.json"), std::string(game_subfolder) + "/manifest.json"}) {
        if (auto refusal = foreign_manifest_error(install_dir / rel, record.has_file(rel)))
            return fail(*refusal);
    }
    return {};
}

// Removes the previous build: the files its manifest lists and those the launcher
// recorded putting there, then the folders that this emptied. Nothing else: the
// folder may hold the player's or the game's own files.
Result<> remove_previous_build(const stdfs::path& install_dir, InstallRecord& record) {
    auto manifest_path = install_dir / "manifest.json";
    auto local = read_local_manifest(manifest_path);
    std::vector<std::string> removed(record.files().begin(), record.files().end());
    if (local.state == LocalManifest::State::Valid) {
        for (const auto& [key, file] : local.manifest->files) {
            remove_listed_file(install_dir, key);
            removed.push_back(key);
        }
        ::unlink(manifest_path.c_str());
    }
    for (const auto& rel : record.files())
        remove_listed_file(install_dir, rel);
    remove_emptied_folders(install_dir, removed, record.folders());
    record.prune();
    return record.save();
}

// The paths that unpacking would overwrite or write through although the launcher
// did not put them there: an existing file or link that the record does not hold,
// a folder where the archive has a file, anything but a real folder on the way.
std::vector<std::string> paths_in_the_way(const stdfs::path& install_dir,
                                          const std::vector<archive::Entry>& entries,
                                          const InstallRecord& record) {
    std::set<std::string> out;
    for (const auto& entry : entries) {
        const std::string& path = entry.path;
        bool blocked = false;
        for (auto slash = path.find('/'); slash != std::string::npos && !blocked;
             slash = path.find('/', slash + 1)) {
            auto prefix = path.substr(0, slash);
            struct stat st {};
            if (::lstat((install_dir / prefix).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                out.insert(prefix);
                blocked = true;
            }
        }
        if (blocked) continue;
        struct stat st {};
        if (::lstat((install_dir / path).c_str(), &st) != 0) continue;
        bool ok = entry.kind == archive::EntryKind::Directory ? S_ISDIR(st.st_mode)
                                                              : !S_ISDIR(st.st_mode) && record.has_file(path);
        if (!ok) out.insert(path);
    }
    return {out.begin(), out.end()};
}

std::string in_the_way_error(const stdfs::path& install_dir, const std::vector<std::string>& paths) {
    constexpr std::size_t shown = 5;
    std::string names;
    for (std::size_t i = 0; i < paths.size() && i < shown; ++i)
        names += (i ? ", `" : "`") + text::utf8_lossy(paths[i]) + "`";
    if (paths.size() > shown) names += " and " + std::to_string(paths.size() - shown) + " more";
    return "The folder `" + show(install_dir) +
           "` already holds files that the game would overwrite: " + names +
           ". The launcher did not put them there, so nothing was installed and they were left untouched.\n"
           "Move them elsewhere or choose another folder for the game.";
}

} // namespace

Result<> QvAppProfile::download_and_install(app::EventSink* events, const std::vector<std::string>& zip_urls,
                                            const std::vector<std::string>& sig_urls,
                                            const app::CancelFlag& cancel) {
    if (zip_urls.empty()) return fail("Did not get any download URLs.");
    auto record = InstallRecord::load(records_dir_, install_dir_);
    TRY(check_manifest_names(install_dir_, record));
    TRY(remove_previous_build(install_dir_, record));

    std::error_code ec;
    stdfs::create_directories(install_dir_, ec);
    if (ec || !stdfs::is_directory(install_dir_)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error("Failed to create game directory.", ec));
    }

    const std::string& url = zip_urls.front();
    if (url.size() >= 4 && url.ends_with(".exe")) return install_from_exe(events, url, cancel);

    std::string type = url.ends_with(".tar.gz") || url.ends_with(".tgz") ? "tar.gz" : "zip";
    auto archive_path = temp_dir_ / ("update." + type);
    TRY(download(url, archive_path, events, cancel));

    if (!sig_urls.empty() && PUB_KEY.empty()) {
        print_stderr_line(
            "[download_and_install] Signature URL provided but PUB_KEY is empty \u2014 skipping "
            "verification.");
    }
    emit_progress(events, {"installing", 0, 0});

    // Unpacking replaces only what the launcher put there, and the record of what it
    // is about to write is on disk before the first file lands: a killed install
    // is covered too.
    bool tar = type == "tar.gz";
    auto entries = archive::list(archive_path, tar ? archive::Format::TarGz : archive::Format::Zip);
    if (!entries) return fail(extract_error_text(entries.error(), tar, install_dir_));
    if (auto in_the_way = paths_in_the_way(install_dir_, *entries, record); !in_the_way.empty()) {
        ::unlink(archive_path.c_str());
        return fail(in_the_way_error(install_dir_, in_the_way));
    }
    for (const auto& entry : *entries) {
        record.add_missing_parents(entry.path);
        struct stat st {};
        if (entry.kind != archive::EntryKind::Directory)
            record.add_file(entry.path);
        else if (::lstat((install_dir_ / entry.path).c_str(), &st) != 0)
            record.add_folder(entry.path);
    }
    TRY(record.save());

    auto unpacked = extract(archive_path, install_dir_);
    record.prune();
    (void)record.save(); // only what is on disk stays recorded
    if (!unpacked) return unpacked;
    ::unlink(archive_path.c_str());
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

Result<> QvAppProfile::install() {
    print_stdout_line("Starting runtime dependency installation...");
    print_stdout_line("Install folder: " + show(install_dir_));
    print_stdout_line("Setting executable permissions on game binaries...");
    set_executable_recursive(find_game_folder(install_dir_));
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
    if (::chmod(exe.c_str(), (st.st_mode & 07777) | 0755) != 0) {
        return fail("Failed to set executable permissions on " + show(exe) + ": " + os_error_text(errno));
    }
    print_stdout_line("Set executable permissions on: " + show(exe));
    return {};
}

void QvAppProfile::set_executable_recursive(const stdfs::path& folder) {
    game::set_executable_recursive(folder);
}

} // namespace vh::game
