// Finds the installed build's version and reads version data from the server.
// detect_installed_version tries the executable first, reading at most 8 MiB and keeping the last
// dotted four-number version whose first number is 1 to 9. Failing that, it checks the first 20
// lines of a console.log under the home folder for a bracketed four-part version. Pattern wraps a
// PCRE2 regex that both scans keep as function-local statics, compiled once. PCRE2_CODE_UNIT_WIDTH
// is set before pcre2.h so the generic names map to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "game/version.hpp"

#include <pcre2.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/profile.hpp"

namespace vh::game {
namespace {

// A compiled pattern with Unicode semantics, JIT-compiled when the platform allows.
class Pattern {
  public:
    explicit Pattern(const char* pattern) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        // A failed compile leaves code_ null, and for_each then finds nothing, so a bad pattern
        // yields no matches instead of an error.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
        if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    }
    ~Pattern() { pcre2_code_free(code_); }

    // Calls `on_match(group1)` for every match, left to right, without overlap.
    template <class F> void for_each(std::string_view subject, F&& on_match) const {
        if (!code_) return;
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
            pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
        PCRE2_SIZE start = 0;
        while (start <= subject.size()) {
            int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                 PCRE2_NO_UTF_CHECK, md.get(), nullptr);
            // A negative rc means no match or an error, and 1 means group 1 captured nothing;
            // either ends the search.
            if (rc < 2) return;
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
            if (!on_match(subject.substr(ov[2], ov[3] - ov[2]))) return;
            // An empty match would repeat at the same spot, so the search steps one past it;
            // otherwise it resumes at the match's end, which keeps matches from overlapping.
            start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
    }

  private:
    pcre2_code* code_ = nullptr;
};

// Parts made only of ASCII digits that fit 32 bits; other parts are dropped.
std::vector<std::uint32_t> parse_parts(std::string_view group) {
    std::vector<std::uint32_t> out;
    std::size_t start = 0;
    // "1.2." gives [1, 2]: the loop runs once more with start equal to the size, and that empty
    // part is dropped, as is the empty part of "1..2".
    while (start <= group.size()) {
        auto dot = group.find('.', start);
        if (dot == std::string_view::npos) dot = group.size();
        auto part = group.substr(start, dot - start);
        bool ok = !part.empty();
        std::uint64_t v = 0;
        for (char c : part) {
            // The bound is checked before multiplying, so v * 10 cannot overflow: "4294967295" is
            // kept, while "4294967296" is dropped.
            if (c < '0' || c > '9' || v > 0xFFFFFFFFull) {
                ok = false;
                break;
            }
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (ok && v <= 0xFFFFFFFFull) out.push_back(static_cast<std::uint32_t>(v));
        start = dot + 1;
    }
    return out;
}

} // namespace

std::optional<std::string> scan_binary_for_version(std::string_view bytes) {
    static const Pattern pattern(R"(\b(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})\b)");
    // A match cannot span an ASCII byte other than a letter, a digit, "_" or ".",
    // and such a byte is a non-word character for \b, just like the start and end
    // of a subject. So the bytes split into runs that are decoded and searched on
    // their own, with the same matches as a search of the whole decoded text;
    // decoding never groups bytes across an ASCII byte. Runs with fewer than three
    // dots or no ASCII digit cannot hold a candidate and are passed over.
    static const auto separator = [] {
        // Bytes from 0x80 up stay false: they belong to multi-byte sequences and never split a
        // run.
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x80; ++c) {
            t[c] = !(std::isalnum(c) || c == '_' || c == '.');
        }
        return t;
    }();
    std::optional<std::string> last;
    std::size_t start = 0, dots = 0;
    bool digit = false;
    auto search = [&](std::size_t end) {
        if (dots >= 3 && digit) {
            std::string text = text::utf8_lossy(bytes.substr(start, end - start));
            pattern.for_each(text, [&](std::string_view group) {
                auto parts = parse_parts(group);
                if (parts.size() == 4 && parts[0] >= 1 && parts[0] <= 9) last = std::string(group);
                return true;
            });
        }
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (separator[c]) {
            // Searches the run that this separator ends, from start up to but not including i.
            search(i);
            start = i + 1;
            dots = 0;
            digit = false;
        } else if (c == '.') {
            ++dots;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        }
    }
    // The final run has no separator after it, so it is searched here.
    search(bytes.size());
    return last;
}

std::optional<std::string> scan_console_log(std::string_view text) {
    static const Pattern pattern(R"(\[(\d+\.\d+\.\d+\.\d+)\])");
    std::size_t start = 0;
    // Only the first 20 lines are read, and a trailing "\r" is trimmed so CRLF logs match too.
    for (int line_no = 0; line_no < 20 && start <= text.size(); ++line_no) {
        auto end = text.find('\n', start);
        bool last_line = end == std::string_view::npos;
        if (last_line) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::optional<std::string> found;
        pattern.for_each(line, [&](std::string_view group) {
            // Returning false stops at the first match, so the earliest version in the line wins.
            found = std::string(group);
            return false;
        });
        if (found) return found;
        if (last_line) break;
        start = end + 1;
    }
    return std::nullopt;
}

Result<std::optional<std::string>> QvAppProfile::detect_installed_version() const {
    // With nothing installed the answer is an empty optional, not an error.
    if (!exists()) return std::optional<std::string>{};
    auto exe = find_exec(install_dir_);
    print_stdout_line("Trying binary scan...");
    {
        constexpr std::size_t limit = 8 * 1024 * 1024;
        // O_NONBLOCK keeps the open from blocking on a FIFO at that name, which the S_ISREG check
        // then rejects.
        int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // A version string lying past the first 8 MiB is never seen.
            std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit), '\0');
            std::size_t got = 0;
            bool ok = true;
            while (got < bytes.size()) {
                ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                // An early end of file fails the whole read, so a partly zero-filled buffer is not
                // scanned.
                if (n <= 0) {
                    ok = false;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            if (ok) {
                if (auto v = scan_binary_for_version(bytes)) {
                    ::close(fd);
                    print_stdout_line("Detected version from binary scan: " + *v);
                    return v;
                }
            }
        }
        if (fd >= 0) ::close(fd);
    }
    print_stdout_line("Binary scan did not find a version.");
    print_stdout_line("Trying existing console.log...");
    auto home = fs::home_dir();
    if (!home.empty()) {
        auto text =
            fs::read_outside_file(home / ".vornhold2" / "game" / "console.log", console_log_max_bytes);
        // A log that is not valid UTF-8 is skipped whole.
        if (text && text::is_valid_utf8(*text)) {
            if (auto v = scan_console_log(*text)) {
                print_stdout_line("Detected version from console.log: " + *v);
                return v;
            }
        }
    }
    print_stdout_line("No version found in console.log.");
    print_stdout_line("Could not detect installed version by any method.");
    return std::optional<std::string>{};
}

Result<std::string> fetch_remote_version(const std::string& url) {
    http::Request request;
    request.url = url;
    auto response = http::fetch_bounded(request, version_max_bytes);
    if (!response) {
        if (response.error().stage == http::BoundedFetchError::Stage::Request)
            return fail("Failed to fetch remote version from `" + url + "`.\n" + response.error().detail);
        return fail("Failed to read remote version response.\n" + response.error().detail);
    }
    // An error page is no version: answering its text would be recorded as one.
    if (response->status < 200 || response->status > 299) {
        return fail("Remote version request failed with HTTP status " + std::to_string(response->status) +
                    " for `" + url + "`.");
    }
    // Surrounding whitespace, a trailing newline for instance, is trimmed before the text is
    // answered as the version.
    return std::string(text::trim_unicode(response->text()));
}

Result<std::optional<std::string>> fetch_last_modified(const std::string& url) {
    http::Client client;
    http::Request request;
    request.method = "HEAD";
    request.url = url;
    auto response = client.fetch(request);
    if (!response) return fail("Failed to send HEAD request to `" + url + "`.\n" + response.error().detail);
    auto value = response->header("last-modified");
    if (!value) return std::optional<std::string>{};
    for (unsigned char c : *value) {
        // A header holding control or non-ASCII bytes counts as absent, not as an error; only tab
        // and printable ASCII pass.
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return std::optional<std::string>{};
    }
    return value;
}

} // namespace vh::game
