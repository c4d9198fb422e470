/*
 * Shared helpers of the long operations: progress events, streaming a URL into a file, clearing
 * and unpacking folders, and setting executable bits. download wraps download_into, whose stream
 * callbacks open the destination on a 2xx head, write each chunk, and watch the cancel flag. The
 * OwnFile noted at open time lets a cancelled download, or a caller after a failure, remove only
 * the file that was made. extract creates the destination, picks tar.gz or zip by name, then walks
 * the result with walk_exec.
 */
#include "game/utils.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/text.hpp"

namespace vh::game {

namespace stdfs = std::filesystem;

void emit_progress(app::EventSink* events, const ProgressPayload& p) {
    if (!events) return;
    // ordered_json keeps the keys in the order state, total, current.
    nlohmann::ordered_json payload = {{"state", p.state}, {"total", p.total}, {"current", p.current}};
    try {
        events->emit("progress_info", payload);
    } catch (...) {
        // A lost progress event never fails the operation.
    }
}

// Records the device and inode of what the descriptor opened; a failed fstat leaves known_ false,
// so a later remove unlinks nothing.
void OwnFile::note(int fd) {
    struct stat st {};
    known_ = ::fstat(fd, &st) == 0;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
}

// lstat, not stat: a link put at the name has its own inode, fails the match, and stays, as does
// whatever it points at.
void OwnFile::remove(const stdfs::path& path) {
    struct stat st {};
    if (known_ && ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path.c_str());
    known_ = false;
}

namespace {

Result<> download_into(const std::string& url, const stdfs::path& destination, app::EventSink* events,
                       const app::CancelFlag& cancel, OwnFile& made) {
    http::Client client;
    http::Request request;
    request.url = url;

    int fd = -1;
    long bad_status = 0;
    bool was_cancelled = false, opened = false;
    std::string create_error, write_error;
    std::uint64_t total = 0, current = 0;

    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
            bad_status = head.status;
            return false;
        }
        // A missing or non-positive length leaves total at 0, meaning unknown: progress then runs
        // uncapped, and should_stop never treats the download as complete.
        total = head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
        // The launcher's own file: a regular one, never a pipe or a link put in its place.
        auto file = fs::open_regular_file(destination, O_WRONLY | O_CREAT | O_TRUNC);
        if (!file) {
            create_error = enrich_io_error(
                "Failed to create file `" + text::utf8_lossy(destination.native()) + "`.", file.error());
            return false;
        }
        // release hands the descriptor over, so from here close_file is what closes it.
        fd = file->release();
        made.note(fd);
        opened = true;
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (cancelled(cancel)) {
            was_cancelled = true;
            return false;
        }
        if (auto w = fs::write_all(fd, chunk); !w) {
            write_error = "Error while writing to file.\n" + os_error_detail(w.error());
            return false;
        }
        current += chunk.size();
        // With a known size the count is capped, so 1100 bytes received against a length of 1000
        // report 1000.
        if (total != 0) current = std::min(current, total);
        emit_progress(events, {"downloading", total, current});
        return true;
    };
    // Also polled while the server sends nothing; a download whose every announced
    // byte has arrived is left to finish.
    handler.should_stop = [&] {
        // With total 1000 and current 1000, a raised flag is ignored and the stream completes;
        // with total 0, any raised flag stops it.
        if (!cancelled(cancel) || (total != 0 && current >= total)) return false;
        was_cancelled = true;
        return true;
    };

    auto head = client.stream(request, handler);
    auto close_file = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    // Cancellation is checked before every other outcome, so it always answers "CANCELLED" and
    // removes the partial file; other failures keep the file for a caller holding `made`.
    if (was_cancelled) {
        close_file();
        made.remove(destination);
        return fail("CANCELLED");
    }
    close_file();
    // The reasons the callbacks recorded come before the stream's own error, so a refused status,
    // a failed create or a failed write is reported as such.
    if (bad_status) {
        return fail("Download failed with HTTP status " + std::to_string(bad_status) + " for `" + url + "`.");
    }
    if (!create_error.empty()) return fail(create_error);
    if (!write_error.empty()) return fail(write_error);
    if (!head) {
        // Headers without a body byte count as "no response" here: the file does not exist yet.
        if (!opened) {
            return fail("Failed to initialize download from `" + url + "`.\n" + head.error().detail);
        }
        return fail("Error while downloading file.\n" + head.error().detail);
    }
    // A 2xx response with an empty body counts as failure.
    if (current == 0) {
        return fail("Downloaded 0 bytes from `" + url + "`. The file may not exist on the server.");
    }
    return {};
}

} // namespace

Result<> download(const std::string& url, const stdfs::path& destination, app::EventSink* events,
                  const app::CancelFlag& cancel, OwnFile* made) {
    OwnFile opened;
    auto r = download_into(url, destination, events, cancel, opened);
    // The noted file reaches the caller whatever the result, so it can remove it after a failure.
    if (made) *made = opened;
    return r;
}

Result<> clear_folder(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    stdfs::create_directories(folder, ec);
    // Only the re-creation is judged: is_directory also catches a path that exists but is not a
    // folder when no error code was set.
    if (ec || !stdfs::is_directory(folder)) {
        // When no error code names the failure, not_a_directory supplies one for enrich_io_error.
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(
            enrich_io_error("Failed to re-create folder `" + text::utf8_lossy(folder.native()) + "`.", ec));
    }
    return {};
}

// Unpacks over what the folder holds: files that no build put there (the game's
// settings, the player's own) stay; the archive's own files are replaced.
Result<> extract(const stdfs::path& archive_path, const stdfs::path& destination) {
    std::error_code ec;
    stdfs::create_directories(destination, ec);
    if (ec || !stdfs::is_directory(destination)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(
            enrich_io_error("Failed to create folder `" + text::utf8_lossy(destination.native()) + "`.", ec));
    }
    // Lowercased, so "GAME.TGZ" is also taken as tar; any other name goes to zip.
    auto name = text::ascii_lower(text::utf8_lossy(archive_path.native()));
    bool tar = name.ends_with(".tar.gz") || name.ends_with(".tgz");
    auto r = archive::extract(archive_path, destination, tar ? archive::Format::TarGz : archive::Format::Zip);
    if (!r) return fail(extract_error_text(r.error(), tar, destination));
    // Runs over the whole destination after every successful unpack, including files that were
    // there before.
    set_executable_recursive(destination);
    return {};
}

std::string extract_error_text(const archive::Error& error, bool tar, const stdfs::path& destination) {
    using Stage = archive::Error::Stage;
    // A failure to open gets its own text, without the format heading.
    if (error.stage == Stage::Open) return "Error while opening file.\n" + error.detail;
    std::string text = tar ? "Error while extracting tar.gz.\n" : "Error while extracting zip.\n";
    switch (error.stage) {
    case Stage::TooManyEntries:
        return text + "The archive holds more than " + std::to_string(archive::default_max_entries) +
               " entries.";
    case Stage::NoSpace:
        // What was free is from before the unpacking: files take more room than their
        // size, and others write to the same disk meanwhile.
        return text + "The disk filled up while `" + text::utf8_lossy(error.entry) + "` was unpacked into `" +
               text::utf8_lossy(destination.native()) +
               "`, and nothing of the archive was kept: its files take " +
               text::byte_size_text(error.needed) + ", and " + text::byte_size_text(error.available) +
               " were free when the unpacking began.\n" + os_error_text(error.errnum);
    default:
        // An error flagged unreadable gets the hint to try again ahead of the library's detail.
        if (error.unreadable)
            return text +
                   "The downloaded file is not a game archive the launcher can read (it may be damaged). Try "
                   "again.\n" +
                   error.detail;
        return text + error.detail;
    }
}

bool wants_exec_bit(std::string_view name) {
    // A name that is not valid UTF-8 never gets the bits.
    if (!text::is_valid_utf8(name)) return false;
    return name == "vornhold2" || name == "vornhold2.x86_64" || name.ends_with(".sh") ||
           name.ends_with(".so");
}

namespace {

void walk_exec(const stdfs::path& folder, int depth) {
    // Folders deeper than 256 levels are skipped silently, which bounds the recursion.
    if (depth > 256) return;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        struct stat st {};
        // lstat keeps links from being followed: a link to a folder is not S_ISDIR here and is
        // neither walked nor changed.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk_exec(path, depth + 1);
        } else if (S_ISREG(st.st_mode) && wants_exec_bit(path.filename().native())) {
            ::chmod(path.c_str(), (st.st_mode & 07777) | 0755);
        }
    }
}
} // namespace

void set_executable_recursive(const stdfs::path& folder) {
    walk_exec(folder, 0);
}

} // namespace vh::game
