#include "core/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

namespace vh::fs {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The folder, opened without following a link, when it is the user's and nobody else
// may write into it; made with mode 0700 when missing.
UniqueFd open_own_folder(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return {};
    return dir;
}

// Writes the file into the open folder: an exclusive temporary name, locked while it is
// written (so that fs::remove_stale_temporaries takes only what a killed writer left),
// then renamed into place. An earlier copy (a regular file of the user's) is swapped out
// and removed; anything else at the name stays, and the answer is EEXIST.
std::error_code write_into(int dir, const stdfs::path& folder, std::string_view name,
                           std::string_view bytes) {
    remove_stale_temporaries(folder / std::string(name));
    std::random_device rd;
    std::string temp;
    UniqueFd file;
    for (int attempt = 0; file.get() < 0; ++attempt) {
        temp = std::string(name) + std::string(atomic_temp_tag) + std::to_string(rd());
        file =
            UniqueFd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0 && (errno != EEXIST || attempt >= 16)) return last_error();
    }
    while (::flock(file.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    auto drop = [&](std::error_code ec) {
        ::unlinkat(dir, temp.c_str(), 0); // still locked: no cleaner takes it meanwhile
        return ec;
    };
    if (auto w = write_all(file.get(), bytes); !w) return drop(w.error());
    if (::fsync(file.get()) != 0) return drop(last_error());
    if (::renameat2(dir, temp.c_str(), dir, std::string(name).c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return drop(last_error());
    struct stat there {};
    if (::fstatat(dir, std::string(name).c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(there.st_mode) || there.st_uid != ::geteuid())
        return drop(std::make_error_code(std::errc::file_exists));
    if (::renameat2(dir, temp.c_str(), dir, std::string(name).c_str(), RENAME_EXCHANGE) != 0)
        return drop(last_error());
    ::unlinkat(dir, temp.c_str(), 0); // the earlier copy, now under the temporary name
    return {};
}

} // namespace

std::vector<stdfs::path> private_folders(std::string_view app_id) {
    std::vector<stdfs::path> out;
    if (auto cache = xdg_cache_home(); !cache.empty()) out.push_back(cache / std::string(app_id));
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        out.push_back(stdfs::path(runtime) / std::string(app_id));
    return out;
}

Result<stdfs::path> write_private_file(std::span<const stdfs::path> folders, const stdfs::path& scratch,
                                       std::string_view name, std::string_view bytes) {
    for (const auto& folder : folders) {
        auto dir = open_own_folder(folder);
        if (dir.get() >= 0 && !write_into(dir.get(), folder, name, bytes)) return folder / std::string(name);
    }
    // A fresh folder of its own, never a fixed name where others may make things first.
    std::string fresh = (scratch / "vornhold2-launcher-XXXXXX").string();
    if (!::mkdtemp(fresh.data()))
        return fail("Failed to create a folder in `" + text::utf8_lossy(scratch.native()) + "`.\n" +
                    os_error_text(errno));
    UniqueFd dir(::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::error_code ec = dir.get() < 0 ? last_error() : write_into(dir.get(), fresh, name, bytes);
    if (ec) {
        ::rmdir(fresh.c_str());
        return fail("Failed to write `" + std::string(name) + "` in `" + fresh + "`.\n" + os_error_text(ec));
    }
    return stdfs::path(fresh) / std::string(name);
}

} // namespace vh::fs
