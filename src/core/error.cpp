#include "core/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vh {
namespace {

std::string strerror_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    return s ? s : "Unknown error";
}

const char* error_kind(int errnum) {
    switch (errnum) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EXDEV: return "CrossesDevices";
    case EBUSY: case ETXTBSY: return "ResourceBusy";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ETIMEDOUT: return "TimedOut";
    case EPIPE: return "BrokenPipe";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EFBIG: return "FileTooLarge";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
    }
}

int errnum_of(const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value()
                                                                                                 : EIO;
}

} // namespace

std::string os_error_text(int errnum) {
    return strerror_text(errnum) + " (os error " + std::to_string(errnum) + ")";
}
std::string os_error_text(const std::error_code& ec) { return os_error_text(errnum_of(ec)); }

std::string os_error_detail(int errnum) {
    return "Os { code: " + std::to_string(errnum) + ", kind: " + error_kind(errnum) + ", message: \"" +
           strerror_text(errnum) + "\" }";
}
std::string os_error_detail(const std::error_code& ec) { return os_error_detail(errnum_of(ec)); }

std::string enrich_io_error(std::string_view message, int errnum) {
    std::string out(message);
    out += '\n';
    out += os_error_text(errnum);
    return out;
}
std::string enrich_io_error(std::string_view message, const std::error_code& ec) {
    return enrich_io_error(message, errnum_of(ec));
}

namespace {
std::mutex& stream_mutex() {
    static std::mutex m;
    return m;
}
void print_line(FILE* f, std::string_view line) {
    std::lock_guard lock(stream_mutex());
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}
} // namespace

void print_stdout_line(std::string_view line) { print_line(stdout, line); }
void print_stderr_line(std::string_view line) { print_line(stderr, line); }

} // namespace vh
