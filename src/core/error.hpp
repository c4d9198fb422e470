#pragma once
#include <string>
#include <string_view>
#include <system_error>

namespace vh {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// The structured form: Os { code: 2, kind: NotFound, message: "No such file or directory" }
std::string os_error_detail(int errnum);
std::string os_error_detail(const std::error_code& ec);

// message + "\n" + os_error_text(error)
std::string enrich_io_error(std::string_view message, int errnum);
std::string enrich_io_error(std::string_view message, const std::error_code& ec);

// Lines an operation prints on its own behalf, under a bracketed prefix.
void print_stdout_line(std::string_view line);
void print_stderr_line(std::string_view line);

// Where those lines also go once it is set (the log file), told whether a line went to
// standard error. Set by the log when it starts; null stops it.
using PrintedLineRecorder = void (*)(bool to_stderr, std::string_view line);
void record_printed_lines(PrintedLineRecorder recorder);

} // namespace vh
