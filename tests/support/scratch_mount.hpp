#pragma once
// A small tmpfs mounted for one test: a real file system that fills up, or that
// turns read-only, under the code being tested.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace vh::test {

// Mounts a tmpfs of `bytes` (rounded up to whole pages) on `where`, created when
// missing, and unmounts it again. Mounting takes CAP_SYS_ADMIN, which the CI's root
// has; without it `error()` says so and the test must fail on it (ASSERT), never
// pass without having checked anything.
class ScratchMount {
  public:
    ScratchMount(std::filesystem::path where, std::uint64_t bytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    // What an unprivileged writer may still write there.
    std::uint64_t free_bytes() const;
    // Remounts it read-only: even root can then remove nothing.
    std::error_code make_read_only();

  private:
    std::filesystem::path path_;
    std::uint64_t bytes_;
    std::string error_;
    bool mounted_ = false;
};

} // namespace vh::test
