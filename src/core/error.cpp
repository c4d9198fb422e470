/*
 * Turns errno values and std::error_code into two text forms: a short message ending in the
 * number, and a structured "Os { ... }" form whose kind comes from a fixed errno table. Codes
 * outside the generic and system categories have no number, so they keep their own message. The
 * same file also prints whole lines to standard output or standard error under one shared mutex,
 * then passes each printed line to an optional recorder.
 */
#include "core/error.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vh {
namespace {

// Used by both text forms; falls back to "Unknown error" when strerror_r gives no string.
std::string strerror_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    return s ? s : "Unknown error";
}

// Several errno values can share one kind (EACCES and EPERM both give "PermissionDenied"), and any
// value not listed here, such as EDOM, gives "Uncategorized".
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

// Only these two categories hold errno numbers; the code from not_a_regular_file fails this test,
// so callers show its message instead.
bool is_os_error(const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category();
}

} // namespace

std::string os_error_text(int errnum) {
    return strerror_text(errnum) + " (os error " + std::to_string(errnum) + ")";
}
std::string os_error_text(const std::error_code& ec) {
    if (!is_os_error(ec)) return ec.message();
    return os_error_text(ec.value());
}

std::string os_error_detail(int errnum) {
    return "Os { code: " + std::to_string(errnum) + ", kind: " + error_kind(errnum) + ", message: \"" +
           strerror_text(errnum) + "\" }";
}
std::string os_error_detail(const std::error_code& ec) {
    // An error of the launcher's own (a file of the wrong kind) has no number to show.
    if (!is_os_error(ec)) return "Custom { kind: InvalidInput, error: \"" + ec.message() + "\" }";
    return os_error_detail(ec.value());
}

std::string enrich_io_error(std::string_view message, int errnum) {
    std::string out(message);
    out += '\n';
    out += os_error_text(errnum);
    return out;
}
std::string enrich_io_error(std::string_view message, const std::error_code& ec) {
    std::string out(message);
    out += '\n';
    out += os_error_text(ec);
    return out;
}

namespace {
// A function-local static is built on first use, so the mutex exists however early a line is
// printed.
std::mutex& stream_mutex() {
    static std::mutex m;
    return m;
}
// Atomic, so that setting the recorder and reading it from printing threads do not race on the
// pointer.
std::atomic<PrintedLineRecorder> printed_line_recorder{nullptr};

// Writing, the newline and the flush all happen under one lock, so lines from different threads
// never interleave on a stream. The recorder runs after the lock is released.
void print_line(FILE* f, std::string_view line) {
    {
        std::lock_guard lock(stream_mutex());
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fflush(f);
    }
    if (auto record = printed_line_recorder.load()) record(f == stderr, line);
}
} // namespace

// Passing null stops the recording; lines already printed are not replayed.
void record_printed_lines(PrintedLineRecorder recorder) { printed_line_recorder = recorder; }

void print_stdout_line(std::string_view line) { print_line(stdout, line); }
void print_stderr_line(std::string_view line) { print_line(stderr, line); }

} // namespace vh
