#pragma once
// The ledger's file operations: every path below the install folder is reached
// from the folder's own descriptor, one component at a time, never through a
// symbolic link; temporaries are created exclusively; renames never replace.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/fs.hpp"
#include "ledger/ledger.hpp"

namespace vh::ledger::disk {

template <class T = void> using Io = std::expected<T, std::error_code>;

std::error_code last_error();

using Fd = fs::UniqueFd;

// What is at a name, not following a link.
struct Look {
    bool exists = false;
    bool dir = false;
    bool regular = false;
    Identity id; // size, inode, times (no hash); `link` for a symbolic link
    std::uint64_t links = 0; // names the file has (hard links)
};
Io<Look> look_at(int dirfd, const std::string& name);
// Whether two birth times may be one file's: equal, or one side does not know its own.
inline bool same_birth(std::int64_t was_ns, std::int64_t now_ns) {
    return was_ns == 0 || now_ns == 0 || was_ns == now_ns;
}
// The same file as `id` names (inode, and birth time where both are known).
bool same_file(const Identity& id, const Look& now);

// A folder opened below the root, shared by the acts that use it.
class DirRef {
  public:
    DirRef() = default;
    explicit DirRef(std::shared_ptr<Fd> fd) : fd_(std::move(fd)) {}
    int get() const { return fd_ ? fd_->get() : -1; }

  private:
    std::shared_ptr<Fd> fd_;
};

// The folder holding a relative path and the path's last component.
struct Parent {
    DirRef dir;
    std::string leaf;
};

class Root {
  public:
    static Io<Root> open(const stdfs::path& root);
    int fd() const { return fd_->get(); }
    // The folder a path below the root may never reach (the launcher's ledgers).
    void guard(dev_t dev, ino_t ino) {
        guard_dev_ = dev;
        guard_ino_ = ino;
    }
    // Opens the folder that holds `rel` (walking without links); errors: ENOENT for a
    // missing folder, Refusal::ThroughLink, Refusal::LedgerItself, Refusal::BadPath.
    Io<Parent> parent(std::string_view rel) const;
    Io<Look> look(std::string_view rel) const;
    // Folders once opened are kept open for the next acts; a folder the ledger
    // removes is walked to afresh. A new transaction may no longer trust what it kept
    // (a folder may have been moved or replaced by a link since): each kept folder is
    // then checked once, by one look at its name, before it is used again.
    void forget(std::string_view rel_folder) const;
    void distrust_all() const { ++epoch_; }
    // The folder itself ("" for the root), walked to without links.
    Io<DirRef> folder(const std::string& rel_folder) const;

  private:
    std::shared_ptr<Fd> fd_;
    dev_t guard_dev_ = 0;
    ino_t guard_ino_ = 0;
    struct Kept {
        DirRef dir;
        dev_t dev = 0;
        ino_t ino = 0;
        std::uint64_t checked = 0; // the epoch it was last found under its name in
    };
    mutable std::unordered_map<std::string, Kept> open_;
    mutable std::uint64_t epoch_ = 0;
};

// A plain relative path: no empty, "." or ".." components, no NUL, not absolute.
bool valid_rel(std::string_view rel);
std::string parent_of(std::string_view rel); // "" for a top-level name
std::string leaf_of(std::string_view rel);
std::string join(std::string_view folder, std::string_view name);

// rename(2) that fails with EEXIST rather than replace what is at `to`.
std::error_code rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to);
// A new file that did not exist (O_EXCL, never through a link).
Io<Fd> create_exclusive(int dirfd, const std::string& name, unsigned mode);

// A new file in a folder, its identity known before any byte is written: made
// without a name (O_TMPFILE), so that a kill before it is named leaves nothing; where
// the file system cannot, made exclusively under a fresh hidden name beside `leaf`
// (".<leaf>.part-<hex>").
struct Unnamed {
    Fd fd;            // open for reading and writing
    std::string temp; // "" for a file without a name
    Identity id;      // inode and birth time (the rest changes as it is written)
};
Io<Unnamed> create_unnamed(int dirfd, const std::string& leaf, unsigned mode);
// Gives the file made by create_unnamed (its descriptor, or its temporary name in
// `dirfd`) the name `leaf` in `dirfd`, never over another file (EEXIST).
std::error_code name_file(int fd, const std::string& temp, int dirfd, const std::string& leaf);
// What `fd` is now, its inode's generation included where the file system tells it.
Io<Identity> identity_of(int fd);
// Whether the regular file `name` in `dirfd` has the generation `id` recorded (true
// where either side cannot tell): with same_file(), the very file made, even where
// its inode number was handed out again within one tick of the clock.
bool same_generation(const Identity& id, int dirfd, const std::string& name);
// Copies everything from `in` to `out` (`out` open for reading too), hashing
// what lands on the way; with `flush` the copy is on disk when it answers. Answers
// the SHA-256 as lower-case hexadecimal. A large file is copied by the kernel while
// a second thread hashes the copy, so hashing costs no second pass.
Io<std::string> copy_hashing(int in, int out, bool flush);
Io<std::string> write_hashing(int out, std::string_view bytes, bool flush);
// SHA-256 of the regular file at dirfd/name (not through a link).
Io<std::string> hash_at(int dirfd, const std::string& name);

std::int64_t now_ns();
std::string random_hex(int digits);

} // namespace vh::ledger::disk
