#include "app/log_sink.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

namespace vh::app {
namespace {
std::atomic<LogSink*> global_sink{nullptr};

// A line an operation printed, into the log file: "[target] message" keeps its target.
void record_printed_line(bool to_stderr, std::string_view line) {
    auto* sink = global_sink.load();
    if (!sink) return;
    std::string_view target = "launcher";
    std::string_view message = line;
    if (line.starts_with('[')) {
        auto end = line.find("] ");
        if (end != std::string_view::npos && end > 1 &&
            line.substr(1, end - 1).find_first_of(" []") == std::string_view::npos) {
            target = line.substr(1, end - 1);
            message = line.substr(end + 2);
        }
    }
    // One line per record, as every line of the log.
    std::string flat(message);
    std::ranges::replace(flat, '\n', ' ');
    sink->record(to_stderr ? LogLevel::Warn : LogLevel::Info, target, flat);
}
} // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                            std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
    std::string line = stamp;
    line += "[";
    line += level_name(level);
    line += "][";
    line += target;
    line += "] ";
    line += message;
    return line;
}

Result<LogSink*> LogSink::start(const std::filesystem::path& folder, std::string_view file_name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create the log folder.\n" + os_error_text(ec));
    auto path = folder / std::string(file_name);
    // A regular file only, opened without waiting: a named pipe in its place would
    // otherwise hold up the start until something reads it.
    auto opened = fs::open_regular_file(path, O_WRONLY | O_CREAT | O_APPEND);
    struct stat st {};
    if (opened && ::fstat(opened->get(), &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) > log_size_limit) {
        // Begun anew: the old one goes, and the new one is made here, not found.
        ::unlink(path.c_str());
        opened = fs::open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
    }
    // A link in its place is never written through, nor removed: it is not the
    // launcher's. The launcher starts all the same and logs to standard output only.
    struct stat named {};
    bool link = !opened && opened.error() == std::errc::too_many_symbolic_link_levels &&
                ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    if (!opened && !link) return fail("Failed to open the log file.\n" + os_error_text(opened.error()));
    int fd = link ? -1 : opened->release();
    // One sink for the whole process, never destroyed: threads may still log while
    // the process exits. Starting again points it at the new file.
    static LogSink* const sink = new LogSink();
    {
        std::lock_guard lock(sink->mutex_);
        if (sink->fd_ >= 0) ::close(sink->fd_);
        sink->fd_ = fd;
    }
    global_sink = sink;
    record_printed_lines(&record_printed_line);
    if (link)
        sink->write(LogLevel::Warn, "log",
                    "The log file `" + text::utf8_lossy(path.native()) +
                        "` is a symbolic link, so it was left alone and the log goes to standard output only.");
    return sink;
}

LogSink* LogSink::instance() { return global_sink.load(); }

void LogSink::write(LogLevel level, std::string_view target, std::string_view message) {
    std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (fd_ >= 0) (void)fs::write_all(fd_, line); // one write(2) per line: O_APPEND keeps lines whole
}

void LogSink::record(LogLevel level, std::string_view target, std::string_view message) {
    std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
    line += '\n';
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) (void)fs::write_all(fd_, line);
}

void LogSink::flush() {
    std::lock_guard lock(mutex_);
    std::fflush(stdout);
    if (fd_ >= 0) ::fdatasync(fd_);
}

} // namespace vh::app
