/*
 * Checks an update endpoint for a newer launcher, downloads its package beside the running
 * program, verifies its minisign signature and renames it over the program. check_launcher_update
 * parses the JSON answer into a LauncherUpdate, which install_launcher_update then uses; both act
 * only when self_update_enabled sees a non-blank key. Before any data is written, each package
 * file is noted by device and inode in a record file, and the note is removed when the install
 * ends. remove_stale_update_packages can then delete only packages that a killed install left
 * behind. A process-wide mutex serialises every read-and-rewrite of the record, and an exclusive
 * flock on a package tells other processes it is still being written.
 */
#include "app/launcher_update.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "app/log_sink.hpp"
#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json_strict.hpp"
#include "core/minisign.hpp"
#include "core/text.hpp"

namespace vh::app {

int compare_versions(std::string_view a, std::string_view b) {
    // The digits of the next number, without leading zeros, so that numbers of any
    // length compare by value. A "-" or "+" (or anything else that is not a digit)
    // starts a pre-release or build suffix, which is ignored with all that follows.
    auto next = [](std::string_view& s) -> std::string_view {
        // Example: with s = "10.02-rc", the first call returns "10" and leaves "02-rc"; the second
        // stops at "-", empties s and returns "2" once the leading zero is stripped.
        std::size_t i = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        std::string_view digits = s.substr(0, i);
        if (i < s.size() && s[i] == '.') {
            s.remove_prefix(i + 1);
        } else {
            s = {};
        }
        while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
        return digits;
    };
    // A side that runs out yields empty numbers, which compare like zero, so "1.2" equals "1.2.0"
    // but is less than "1.2.1".
    while (!a.empty() || !b.empty()) {
        auto x = next(a), y = next(b);
        // With leading zeros gone, a longer digit string is the larger number, so "10" beats "9"
        // on length alone; equal lengths compare character by character, which for digits is
        // numeric order.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

bool self_update_enabled(std::string_view public_key_base64) {
    // Any character other than space, tab, CR or LF counts as a key, so an empty or all-blank
    // string switches self-update off.
    return public_key_base64.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

void log_self_update_state(std::string_view public_key_base64) {
    // Logs only in the disabled case, and only once a sink has been started.
    if (self_update_enabled(public_key_base64)) return;
    if (auto* log = LogSink::instance()) log->write(LogLevel::Warn, "updater", self_update_off_text);
}

Result<std::optional<LauncherUpdate>> check_launcher_update(const std::string& community_url,
                                                            const std::string& current_version,
                                                            const std::string& public_key_base64) {
    // Disabled: no update is reported and the server is never contacted.
    if (!self_update_enabled(public_key_base64)) return std::optional<LauncherUpdate>{};
    http::Request req;
    req.url = community_url + "/api/launcherupdates/latest";
    req.headers = {{"Accept", "application/json"}};
    req.timeout_ms = 30000;
    // The body is bounded by update_reply_max_bytes; a failure at the Request stage means the
    // server was not reached, and a failure at any other stage means its answer could not be read.
    auto resp = http::fetch_bounded(req, update_reply_max_bytes);
    if (!resp) {
        if (resp.error().stage == http::BoundedFetchError::Stage::Request)
            return fail("Could not reach the update server: " + resp.error().detail);
        return fail("Could not read the update server's answer: " + resp.error().detail);
    }
    // 204 means nothing is on offer; any other status outside 200–299 is an error.
    if (resp->status == 204) return std::optional<LauncherUpdate>{};
    if (resp->status < 200 || resp->status > 299) {
        return fail("The update server answered HTTP " + std::to_string(resp->status) + ".");
    }
    auto doc = json::Document::parse(resp->body);
    if (!doc) return fail("The update server's answer is not valid JSON: " + doc.error());
    static constexpr std::string_view fields[] = {"version", "notes", "pub_date", "platforms"};
    // TRY returns any failure as this function's own result.
    auto rec = TRY(json::Record::read((*doc)->root(), "UpdateResponse", fields));
    LauncherUpdate u;
    u.version = TRY(TRY(rec.required("version")).as_string());
    // A leading "v" is stripped so "v1.4.0" compares as "1.4.0"; current_version is compared as
    // given.
    if (!u.version.empty() && u.version.front() == 'v') u.version.erase(0, 1);
    // notes and pub_date are taken only when present as strings, otherwise they stay empty.
    if (auto n = rec.optional("notes"); n && n->value().is_string()) u.notes = TRY(n->as_string());
    if (auto n = rec.optional("pub_date"); n && n->value().is_string()) u.pub_date = TRY(n->as_string());
    auto platforms = TRY(rec.required("platforms"));
    const json::Node* platform = nullptr;
    auto entries = platforms.entries();
    // Every entry is scanned, so a name that appears twice resolves to its last entry; no other
    // platform is ever chosen.
    for (const auto& [name, node] : entries) {
        if (name == "linux-x86_64") platform = &node;
    }
    if (!platform) return fail("The update has no package for linux-x86_64.");
    static constexpr std::string_view pfields[] = {"url", "signature"};
    auto prec = TRY(json::Record::read(*platform, "Platform", pfields));
    u.url = TRY(TRY(prec.required("url")).as_string());
    auto sig = TRY(TRY(prec.required("signature")).as_string());
    // The field is base64-decoded here, and these bytes are what install_launcher_update hands to
    // minisign::verify.
    u.signature = TRY(minisign::base64_decode(sig));
    // The newness check comes after full parsing, so a malformed answer is an error even when its
    // version is not newer.
    if (compare_versions(u.version, current_version) <= 0) return std::optional<LauncherUpdate>{};
    return std::optional<LauncherUpdate>(std::move(u));
}

namespace {

// One package an update created: where, and the identity it had when created.
struct PackageEntry {
    // Taken from fstat on the package right after it is created; a file at the same path matches
    // only if both numbers agree.
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::filesystem::path path;
};

// The record is read and rewritten whole; updates and the start-up sweep take turns.
std::mutex record_mutex;

// One line per package: device, inode and the path's bytes in hexadecimal.
std::vector<PackageEntry> read_entries(const std::filesystem::path& record) {
    std::vector<PackageEntry> out;
    // Read with a 1 MiB cap; an absent or unreadable record yields no entries.
    auto text = fs::read_outside_file(record, 1 << 20);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        PackageEntry e;
        auto a = std::from_chars(line.data(), line.data() + line.size(), e.dev);
        // A malformed line is skipped rather than failing the whole read: each number must parse
        // and be followed by a space.
        if (a.ec != std::errc() || a.ptr == line.data() + line.size() || *a.ptr != ' ') continue;
        auto b = std::from_chars(a.ptr + 1, line.data() + line.size(), e.ino);
        if (b.ec != std::errc() || b.ptr == line.data() + line.size() || *b.ptr != ' ') continue;
        // The path is hex-encoded so that any bytes, spaces and newlines included, fit on one
        // line; an undecodable or empty path drops the line.
        auto path = text::hex_decode(std::string_view(b.ptr + 1, line.data() + line.size()));
        if (!path || path->empty()) continue;
        e.path = std::string(path->begin(), path->end());
        out.push_back(std::move(e));
    }
    return out;
}

fs::IoResult<> write_entries(const std::filesystem::path& record, const std::vector<PackageEntry>& entries) {
    if (entries.empty()) {
        // An empty list removes the record instead of leaving an empty file; a record that is
        // already gone is not an error.
        if (::unlink(record.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(std::error_code(errno, std::generic_category()));
        return {};
    }
    std::string text;
    for (const auto& e : entries) {
        const auto& path = e.path.native();
        text += std::to_string(e.dev) + " " + std::to_string(e.ino) + " " +
                text::hex_lower(path.data(), path.size()) + "\n";
    }
    // Mode 0600 limits the record to its owner.
    return fs::write_file_atomic(record, text, 0600);
}

bool same_file(const struct stat& st, const PackageEntry& e) {
    // Identity is device and inode only, not the path, so a file replaced at the same path no
    // longer matches.
    return static_cast<std::uint64_t>(st.st_dev) == e.dev && static_cast<std::uint64_t>(st.st_ino) == e.ino;
}

void forget_package(const std::filesystem::path& record, const std::filesystem::path& path) {
    std::lock_guard lock(record_mutex);
    auto entries = read_entries(record);
    // Drops every entry with this path, whatever its device and inode; a failed rewrite is
    // ignored, which leaves the entry for the start-up sweep.
    std::erase_if(entries, [&](const PackageEntry& e) { return e.path == path; });
    (void)write_entries(record, entries);
}

} // namespace

void remove_stale_update_packages(const std::filesystem::path& record) {
    std::lock_guard lock(record_mutex);
    fs::remove_stale_temporaries(record);
    auto entries = read_entries(record);
    std::vector<PackageEntry> kept;
    for (const auto& e : entries) {
        // O_NOFOLLOW makes a symbolic link fail to open and O_NONBLOCK keeps a FIFO from blocking
        // the open; either case then fails the checks below and its entry is dropped.
        fs::UniqueFd fd(::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        // Gone, or no longer the file the update made: nothing of the launcher's is there.
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            !same_file(opened, e))
            continue;
        // An exclusive lock held elsewhere means an install still has the file open, so the entry
        // is kept for a later sweep.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            kept.push_back(e); // an update of this process is still writing it
            continue;
        }
        struct stat named {};
        // The name is checked again with lstat just before unlinking, because the path may have
        // been replaced since the open; if it is gone or names another file, nothing is removed
        // and the entry is dropped.
        if (::lstat(e.path.c_str(), &named) == 0 && same_file(named, e) && ::unlink(e.path.c_str()) != 0 &&
            errno != ENOENT)
            kept.push_back(e); // tried again at the next start
    }
    (void)write_entries(record, kept);
}

Result<> install_launcher_update(const LauncherUpdate& update, const std::filesystem::path& target,
                                 const std::string& public_key_base64, const std::filesystem::path& record,
                                 std::uint64_t max_package_bytes) {
    // Checked here as well, so a call without a key fails before any file is created.
    if (!self_update_enabled(public_key_base64)) return fail(std::string(self_update_off_text));
    auto key = minisign::parse_public_key_base64(public_key_base64);
    if (!key) return fail("The updater's public key is invalid: " + key.error());
    std::random_device rd;
    auto temp = target;
    // A random number gives a fresh name in target's own directory, so the final rename replaces
    // target in one step.
    temp += ".update-" + std::to_string(rd());
    // O_EXCL fails when the name exists, so an existing file or link there is never opened or
    // overwritten.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Could not write the update next to `" + target.string() + "`.");
    struct Cleanup {
        std::filesystem::path path;
        std::filesystem::path record;
        int fd;
        bool keep = false;
        bool recorded = false;
        // Runs on every return: it unlinks the package unless it was installed, then closes the
        // descriptor, and last removes the record entry, on success too.
        ~Cleanup() {
            if (!keep) ::unlink(path.c_str());
            if (fd >= 0) ::close(fd); // unlocked only once it is gone
            if (recorded) forget_package(record, path);
        }
    } cleanup{temp, record, fd};
    // Held while it is written, so that the start-up sweep of another run never takes it.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    {
        // Device and inode are recorded before any byte is written, so a kill at any later point
        // leaves a package the sweep can recognise.
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail("Could not write the update package.");
        std::lock_guard lock(record_mutex);
        auto entries = read_entries(record);
        entries.push_back(
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), temp});
        if (auto w = write_entries(record, entries); !w) {
            return fail("Could not record the update package in `" + record.string() + "`.\n" +
                        os_error_text(w.error()));
        }
        // Set only once the record is written, so forget_package runs only for an entry that was
        // added.
        cleanup.recorded = true;
    }

    http::Client client;
    http::Request req;
    req.url = update.url;
    long status = 0;
    bool write_failed = false, too_large = false;
    std::uint64_t written = 0;
    http::StreamHandler h;
    // A declared length of zero or less is not judged here; on_data enforces the limit as bytes
    // arrive.
    h.on_head = [&](const http::ResponseHead& head) {
        status = head.status;
        if (head.content_length > 0 && static_cast<std::uint64_t>(head.content_length) > max_package_bytes)
            too_large = true;
        return status >= 200 && status <= 299 && !too_large;
    };
    h.on_data = [&](std::string_view chunk) {
        // Compares the chunk with the room left, so written never passes the limit and the
        // subtraction cannot wrap: with a limit of 100 and 90 written, a 20-byte chunk exceeds the
        // 10 left and sets too_large.
        if (chunk.size() > max_package_bytes - written) {
            too_large = true;
            return false;
        }
        if (!fs::write_all(fd, chunk)) write_failed = true;
        written += chunk.size();
        return !write_failed;
    };
    auto resp = client.stream(req, h);
    // The flags set by the handlers are checked before resp, so a refusal from on_head or on_data
    // is reported as its own cause.
    if (write_failed) return fail("Could not write the update package.");
    if (too_large) {
        return fail("The update package is larger than " + std::to_string(max_package_bytes) +
                    " bytes, more than a launcher update can be.");
    }
    // No status means no response at all: the transport's own text says why.
    if (status == 0 && !resp) return fail("The update package download failed: " + resp.error().detail);
    if (status < 200 || status > 299) {
        return fail("The update package download failed with HTTP " + std::to_string(status) + ".");
    }
    // A 2xx status with a failed transfer, such as a body cut off midway, is still a failure.
    if (!resp) return fail("The update package download failed: " + resp.error().detail);
    // Kept open, and so locked, until it is in place or gone.
    if (::fsync(fd) != 0) return fail("Could not write the update package.");

    // Verifies the bytes as synced to disk at temp; target is untouched until this passes.
    if (auto ok = minisign::verify(*key, update.signature, temp); !ok) {
        return fail("The update package's signature is not valid: " + ok.error());
    }
    // chmod comes before rename so target never appears without execute permission; on failure
    // Cleanup removes the package and target stays as it was.
    if (::chmod(temp.c_str(), 0755) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        return fail("Could not put the update in place of `" + target.string() + "`.");
    }
    // Only now is the package kept; Cleanup still closes the descriptor and drops the record
    // entry, since the file now lives at target.
    cleanup.keep = true;
    return {};
}

std::filesystem::path running_program_path() {
    // Read once: after an update has replaced the file, /proc/self/exe names a deleted file.
    static const std::filesystem::path path = [] {
        // A non-empty APPIMAGE takes precedence over /proc/self/exe.
        if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::filesystem::path(appimage);
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        // If the link cannot be read, the result is an empty path, and it stays empty for the life
        // of the process.
        return ec ? std::filesystem::path() : p;
    }();
    return path;
}

} // namespace vh::app
