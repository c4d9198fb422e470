#pragma once
// The log: every record as one line to standard output and to the log file.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::app {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

std::string_view level_name(LogLevel level);
// "[2024-05-01][13:45:10][ERROR][target] message"
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                            std::string_view message);

class LogSink {
public:
    // Creates the folder, deletes a file over 40000 bytes and opens the file for appending.
    // A symbolic link in the file's place is left alone: the sink then writes to
    // standard output only, and says so there.
    // There is one sink per process; starting it again switches it to the new file.
    // From then on the lines operations print on their own behalf (print_stdout_line,
    // print_stderr_line) reach the file too: "[target] message" under its target
    // ("launcher" without one), at INFO from standard output and WARN from standard error.
    static Result<LogSink*> start(const std::filesystem::path& folder, std::string_view file_name);
    static LogSink* instance();

    void write(LogLevel level, std::string_view target, std::string_view message);
    // The same line to the log file alone: for what was already shown on a standard stream.
    void record(LogLevel level, std::string_view target, std::string_view message);
    void flush();

private:
    LogSink() = default;
    std::mutex mutex_;
    int fd_ = -1;
};

inline constexpr std::uintmax_t log_size_limit = 40000;

} // namespace vh::app
