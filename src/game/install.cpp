#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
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

// Removes the files that the previous build's manifest lists. Without the game's
// manifest nothing is removed: the folder may hold the player's or the game's own
// files, and unpacking replaces the build's files anyway.
Result<> remove_previous_build(const stdfs::path& install_dir) {
    auto manifest_path = install_dir / "manifest.json";
    auto local = read_local_manifest(manifest_path);
    if (local.state == LocalManifest::State::NotRegular) {
        return fail("Failed to remove old game files.\n`" + show(manifest_path) +
                    "` is not a regular file; it was left untouched.");
    }
    if (local.state != LocalManifest::State::Valid) return {};
    for (const auto& [key, file] : local.manifest->files)
        remove_listed_file(install_dir, key);
    ::unlink(manifest_path.c_str());
    remove_empty_dirs(install_dir);
    return {};
}

} // namespace

Result<> QvAppProfile::download_and_install(app::EventSink* events, const std::vector<std::string>& zip_urls,
                                            const std::vector<std::string>& sig_urls,
                                            const app::CancelFlag& cancel) {
    if (zip_urls.empty()) return fail("Did not get any download URLs.");
    TRY(remove_previous_build(install_dir_));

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
    TRY(extract(archive_path, install_dir_));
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
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Failed to open downloaded installer for validation.\n" + os_error_detail(errno));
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
