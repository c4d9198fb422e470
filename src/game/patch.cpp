#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "game/install_record.hpp"
#include "game/manifest.hpp"
#include "game/profile.hpp"
#include "game/uninstall.hpp"
#include "game/utils.hpp"

namespace vh::game {
namespace {

std::string show(const stdfs::path& p) {
    return text::utf8_lossy(p.native());
}

struct Progress {
    app::EventSink* events;
    std::uint64_t counted; // bytes of the earlier files of the work list
    std::uint64_t total;
};

// One file of a patch run, over the run's own client so the connection is reused.
Result<> download_file_with_progress(http::Client& client, const std::string& url,
                                     const stdfs::path& destination, const app::CancelFlag& cancel,
                                     const Progress& progress) {
    http::Request request;
    request.url = url;
    int fd = -1;
    long status = 0;
    bool head_seen = false, was_cancelled = false;
    std::string error;
    std::uint64_t received = 0;

    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        head_seen = true;
        status = head.status;
        if (status < 200 || status > 299)
            return true; // the error body is read and dropped, keeping the connection
        auto file = fs::open_regular_file(destination, O_WRONLY | O_CREAT | O_TRUNC);
        if (!file) {
            error = "Failed to create `" + show(destination) + "`.\n" + os_error_detail(file.error());
            return false;
        }
        fd = file->release();
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (fd < 0) return true;
        if (cancelled(cancel)) {
            was_cancelled = true;
            return false;
        }
        if (auto w = fs::write_all(fd, chunk); !w) {
            error = "Write error.\n" + os_error_detail(w.error());
            return false;
        }
        received += chunk.size();
        emit_progress(progress.events,
                      {"downloading", progress.total, std::min(progress.total, progress.counted + received)});
        return true;
    };
    handler.should_stop = [&] {
        if (!cancelled(cancel)) return false;
        was_cancelled = true;
        return true;
    };

    auto head = client.stream(request, handler);
    if (fd >= 0) ::close(fd);
    if (was_cancelled) {
        ::unlink(destination.c_str());
        return fail("CANCELLED");
    }
    if (!error.empty()) return fail(error);
    if (head_seen && status >= 400 && status <= 499) {
        return fail("FILE_UNAVAILABLE:" + std::to_string(status) + ":" + url);
    }
    if (head_seen && (status < 200 || status > 299)) {
        return fail("Download failed with HTTP " + std::to_string(status) + " for `" + url + "`.");
    }
    if (!head) {
        if (!head_seen) return fail("Failed to download `" + url + "`.\n" + head.error().detail);
        return fail("Streaming error.\n" + head.error().detail);
    }
    return {};
}

// Copies `from` to a temporary name beside `to` and renames it over `to`, so that
// `to` is never seen half-written; what a killed copy left is removed on the next.
Result<> copy_into_place(const stdfs::path& from, const stdfs::path& to, const std::string& manifest_path) {
    auto failure = [&](int err) {
        return fail(enrich_io_error("Failed to copy `" + manifest_path + "` into place.", err));
    };
    auto opened = fs::open_regular_file(from, O_RDONLY);
    if (!opened)
        return fail(enrich_io_error("Failed to copy `" + manifest_path + "` into place.", opened.error()));
    int in = opened->release();
    auto out = fs::AtomicFile::create(to, 0666, ".vh-part-");
    if (!out) {
        ::close(in);
        return failure(out.error().value());
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        if (auto w = out->write(std::string_view(buf, static_cast<std::size_t>(n))); !w) {
            err = w.error().value();
            break;
        }
    }
    ::close(in);
    if (!err) {
        if (auto c = out->commit(); !c) err = c.error().value();
    }
    if (err) return failure(err);
    return {};
}

std::string temp_name_for(const std::string& path) {
    std::string name = "patch_" + path;
    for (auto& c : name) {
        if (c == '/' || c == '\\') c = '_';
    }
    return name;
}

} // namespace

Result<std::string> QvAppProfile::sha256_file(const stdfs::path& path) {
    auto digest = hash::sha256_file_hex(path);
    if (!digest) {
        const char* what = digest.error().opening ? "Failed to open `" : "Error reading `";
        return fail(what + show(path) + "` for hashing.\n" + os_error_detail(digest.error().error));
    }
    return *digest;
}

Result<PatchResult> QvAppProfile::patch_update(app::EventSink* events, const std::string& manifest_url,
                                               const app::CancelFlag& cancel) {
    auto game_folder = find_game_folder(install_dir_);
    if (!path_exists(game_folder)) return fail("Game is not installed. Use a full install instead.");
    auto record = InstallRecord::load(records_dir_, install_dir_);
    const std::string prefix = game_folder_prefix(install_dir_, game_folder);
    if (auto refusal =
            foreign_manifest_error(game_folder / "manifest.json", record.has_file(prefix + "manifest.json")))
        return fail(*refusal);
    emit_progress(events, {"checking", 0, 0});

    http::Client client; // one connection for the whole run
    http::Request request;
    request.url = manifest_url;
    std::string manifest_text;
    {
        auto response = http::fetch_bounded(client, request, manifest_max_bytes);
        if (!response && response.error().stage == http::BoundedFetchError::Stage::Request) {
            return fail("Failed to fetch manifest from `" + manifest_url + "`.\n" + response.error().detail);
        }
        long status = response ? response->status : response.error().status;
        if (status < 200 || status > 299) {
            return fail("Manifest download failed with HTTP " + std::to_string(status) + " for `" +
                        manifest_url + "`.");
        }
        if (!response) return fail("Failed to read manifest response.\n" + response.error().detail);
        manifest_text = response->text();
    }
    auto parsed = parse_manifest(manifest_text);
    if (!parsed) return fail("Failed to parse manifest JSON.\n" + parsed.error());
    const Manifest& manifest = *parsed;
    if (cancelled(cancel)) return fail("CANCELLED");
    emit_progress(events, {"checking", manifest.files.size(), 0});

    struct Work {
        const std::string* path;
        const ManifestFile* file;
    };
    std::vector<Work> work;
    std::uint64_t total = 0;
    for (const auto& [path, file] : manifest.files) {
        auto local = game_folder / path;
        struct stat st {};
        bool regular = reachable_without_links(game_folder, path) && ::lstat(local.c_str(), &st) == 0 &&
                       S_ISREG(st.st_mode);
        bool missing_or_other = !regular;
        if (regular) missing_or_other = TRY(sha256_file(local)) != file.sha256;
        if (missing_or_other) {
            work.push_back({&path, &file});
            total += file.size;
        }
    }
    PatchResult result;
    if (work.empty()) return result;

    auto slash = manifest_url.rfind('/');
    if (slash == std::string::npos) return fail("Invalid manifest URL \u2014 cannot derive file base URL.");
    std::string base_url = manifest_url.substr(0, slash) + "/files/";

    std::error_code ec;
    stdfs::create_directories(temp_dir_, ec);
    if (ec) return fail("Failed to create temp directory.\n" + os_error_detail(ec));

    // Recorded before the first download lands, so that even a killed run is covered.
    for (const auto& w : work) {
        record.add_missing_parents(prefix + *w.path);
        record.add_file(prefix + *w.path);
    }
    record.add_file(prefix + "manifest.json");
    TRY(record.save());

    std::uint64_t counted = 0;
    for (const auto& w : work) {
        const std::string& path = *w.path;
        if (cancelled(cancel)) return fail("CANCELLED");
        // Backslashes separate folders in the URL; every segment is percent-encoded,
        // so any file name (a space, "#", "?", "%", non-ASCII) reaches the server as written.
        std::string url_path = path;
        for (auto& c : url_path) {
            if (c == '\\') c = '/';
        }
        std::string url = base_url + text::percent_encode_path(url_path);
        auto destination = game_folder / path;
        if (!reachable_without_links(game_folder, path)) {
            return fail("Refusing to write `" + path + "` through a symbolic link.");
        }
        auto parent = destination.parent_path();
        stdfs::create_directories(parent, ec);
        if (ec) return fail(enrich_io_error("Failed to create directory `" + show(parent) + "`.", ec));
        auto temp = temp_dir_ / temp_name_for(path);

        auto got = download_file_with_progress(client, url, temp, cancel, {events, counted, total});
        if (!got) {
            if (got.error().starts_with("FILE_UNAVAILABLE:")) {
                print_stderr_line("[patch_update] Skipping `" + path +
                                  "` \u2014 file not available on server (" + got.error() + ")");
                result.skipped.push_back(path);
                counted += w.file->size;
                continue;
            }
            return fail(got.error());
        }
        auto digest = TRY(sha256_file(temp));
        if (digest != w.file->sha256) {
            ::unlink(temp.c_str());
            print_stderr_line("[patch_update] Hash mismatch for `" + path + "` (expected " + w.file->sha256 +
                              ", got " + digest + "). Skipping.");
            result.skipped.push_back(path);
            counted += w.file->size;
            continue;
        }
        // rename(2) replaces the old file in one step; across file systems a copy
        // beside the destination is renamed instead.
        if (::rename(temp.c_str(), destination.c_str()) != 0) {
            auto copied = copy_into_place(temp, destination, path);
            ::unlink(temp.c_str());
            if (!copied) return fail(copied.error());
        }
        result.repaired.push_back(path);
        counted += w.file->size;
    }

    if (!result.skipped.empty()) {
        print_stderr_line("[patch_update] Completed with " + std::to_string(result.skipped.size()) +
                          " file(s) skipped: " + text::join(result.skipped, ", "));
    }
    (void)fs::write_file_atomic(game_folder / "manifest.json", manifest_text);
    record.prune();
    (void)record.save(); // only what is on disk stays recorded
    set_executable_recursive(game_folder);
    auto exe = find_exec(install_dir_);
    struct stat st {};
    if (::lstat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(exe.c_str(), (st.st_mode & 07777) | 0755);
    return result;
}

} // namespace vh::game
