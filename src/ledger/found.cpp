// The files a folder held when its ledger first met it. Nothing tells the launcher
// whose they are (an older launcher's install, the player's own), so they are noted
// as they were then; only such a file, still as it was, may later be told for the
// game's or a mod's by its bytes. A file that appears or changes afterwards is the
// player's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "ledger/impl.hpp"

namespace vh::ledger {
namespace {

// Enough for any game install; a folder past it (a home folder chosen by mistake)
// keeps the rest as the player's.
constexpr std::size_t found_max_files = 200000;
constexpr int found_max_depth = 64;

struct Walk {
    LedgerState& impl;
    std::int64_t born_before;
    struct stat guard {};
    std::size_t files = 0;

    void folder(int dirfd, const std::string& rel, int depth) {
        if (depth > found_max_depth || files >= found_max_files) return;
        int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        std::vector<std::string> below;
        while (const dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
            auto path = disk::join(rel, name);
            auto look = disk::look_at(::dirfd(dir), name);
            if (!look || !look->exists) continue;
            if (look->dir) {
                below.push_back(std::move(name));
                continue;
            }
            // Regular files and links (an older launcher's install may hold them).
            if ((!look->regular && !look->id.link) || impl.book.at(path)) continue;
            // Noted after the ledger began (an older ledger noting its folder late): not as found.
            if (born_before != 0 && (look->id.btime_ns == 0 || look->id.btime_ns > born_before)) continue;
            if (files++ >= found_max_files) break;
            impl.book.found[path] = Found{look->id, look->id.ctime_ns};
        }
        for (const auto& name : below) {
            int sub = ::openat(::dirfd(dir), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            struct stat st {};
            // Never the launcher's own records, wherever the player put the folder.
            if (::fstat(sub, &st) == 0 && !(st.st_dev == guard.st_dev && st.st_ino == guard.st_ino))
                folder(sub, disk::join(rel, name), depth + 1);
            ::close(sub);
        }
        ::closedir(dir);
    }
};

} // namespace

void note_found(LedgerState& impl, std::int64_t born_before) {
    Walk walk{impl, born_before};
    (void)::stat(impl.ledgers_dir.c_str(), &walk.guard);
    walk.folder(impl.root.fd(), "", 0);
    impl.book.header.found = true;
}

bool LedgerState::found_as_it_was(std::string_view rel, const disk::Look& now) const {
    auto it = book.found.find(std::string(rel));
    if (it == book.found.end() || !(now.regular || now.id.link)) return false;
    const Identity& was = it->second.id;
    return now.id.link == was.link && now.id.ino == was.ino && now.id.size == was.size &&
           now.id.mtime_ns == was.mtime_ns &&
           now.id.ctime_ns == was.ctime_ns && disk::same_birth(was.btime_ns, now.id.btime_ns);
}

} // namespace vh::ledger
