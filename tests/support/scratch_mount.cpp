/*
 * Mounts a tmpfs capped at a given size on a directory for as long as a ScratchMount lives. A
 * failed mount is recorded as a message rather than thrown, so the test can assert on it. Only a
 * successful mount is detached again on destruction.
 */
#include "support/scratch_mount.hpp"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace vh::test {

ScratchMount::ScratchMount(std::filesystem::path where, std::uint64_t bytes)
    : path_(std::move(where)), bytes_(bytes) {
    std::error_code ec;
    // The error is ignored; if the folder cannot be made, the mount below fails and reports it.
    std::filesystem::create_directories(path_, ec);
    std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error_ = "cannot mount a tmpfs on " + path_.string() + ": " + std::strerror(errno) +
                 " (this test needs root, as in CI, to get a small file system of its own)";
        return;
    }
    mounted_ = true;
}

ScratchMount::~ScratchMount() {
    // MNT_DETACH lets the unmount go through even while files there are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

std::uint64_t ScratchMount::free_bytes() const {
    struct statvfs vfs {};
    if (::statvfs(path_.c_str(), &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::error_code ScratchMount::make_read_only() {
    // The size is given again so the remount keeps the same cap.
    std::string options = "size=" + std::to_string(bytes_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                options.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

} // namespace vh::test
