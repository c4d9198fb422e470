#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bounded_fetch.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "game/game_ledger.hpp"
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
// Answers the SHA-256 of what it wrote, taken on the way rather than by reading the
// file again; `made` notes the file it opened.
Result<std::string> download_file_with_progress(http::Client& client, const std::string& url,
                                                const stdfs::path& destination, const app::CancelFlag& cancel,
                                                const Progress& progress, OwnFile& made) {
    http::Request request;
    request.url = url;
    int fd = -1;
    long status = 0;
    bool head_seen = false, was_cancelled = false;
    std::string error;
    std::uint64_t received = 0;
    std::optional<hash::Sha256> digest;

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
        if (fd >= 0) ::close(fd);
        fd = file->release();
        made.note(fd);
        digest.emplace();
        received = 0;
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
        digest->update(chunk.data(), chunk.size());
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
    // A failed close can be the only report of a failed write.
    if (fd >= 0 && ::close(fd) != 0 && error.empty() && !was_cancelled)
        error = "Write error.\n" + os_error_detail(std::error_code(errno, std::generic_category()));
    if (was_cancelled) return fail("CANCELLED");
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
    if (!digest) return fail("Failed to download `" + url + "`.");
    auto sum = digest->finish();
    return text::hex_lower(sum.data(), sum.size());
}

std::string temp_name_for(const std::string& path) {
    std::string name = "patch_" + path;
    for (auto& c : name) {
        if (c == '/' || c == '\\') c = '_';
    }
    return name;
}

// Who may have the name a downloaded file is to take.
enum class Claim {
    Free,        // nothing there
    Replace,     // the launcher's file, as placed: set aside, removed once the new one stands
    Adopt,       // recorded nowhere, with the bytes the folder's own manifest lists: the game's, replaced
    MoveOut,     // the launcher's file changed in place since: the player's now, moved to a visible name
    Unsure,      // an older launcher's or the player's, nothing tells which: moved to a visible name
    Keep,        // anyone else's: left where it is, and the file is not patched
    Unreachable, // a folder of the release's path is a link or a file: nothing is written
};
struct Look {
    Claim claim;
    KeptBecause why = KeptBecause::NotPlaced; // Keep
    bool unrecorded = false;                  // Keep: a regular file the ledger names nowhere
};

// `release_from`: where the release's own path starts in `rel` (after the folder
// that holds the game). One look at each folder on the way, then at the name.
Look claim_for(ledger::Ledger& l, const std::string& rel, std::size_t release_from) {
    std::optional<Look> blocked;
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        struct stat st {};
        if (::lstat((l.root() / rel.substr(0, slash)).c_str(), &st) != 0)
            return blocked.value_or(Look{Claim::Free});
        if (S_ISDIR(st.st_mode)) continue;
        if (slash >= release_from) return {Claim::Unreachable};
        blocked = Look{Claim::Keep}; // a file of the player's where the game's folder belongs
    }
    if (blocked) return *blocked;
    struct stat st {};
    if (::lstat((l.root() / rel).c_str(), &st) != 0) return {Claim::Free};
    if (S_ISDIR(st.st_mode)) return {Claim::Keep};
    if (l.launchers(rel)) return {Claim::Replace};
    if (placed_by_launcher(l, rel)) return {Claim::MoveOut};
    const ledger::Entry* e = l.at(rel);
    if (e && e->launchers()) return {Claim::Keep, KeptBecause::Changed};
    return {Claim::Keep, KeptBecause::NotPlaced, !e && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))};
}

// What landing a download did.
struct Landed {
    bool landed = false;  // false: the name was taken by someone else meanwhile (nothing changed)
    std::string moved_to; // MoveOut: where the player's changed file went (below the install folder)
};

// Moves the verified download `temp` to `rel` in one transaction, after taking out
// of the way what `claim` says may go. Renamed where the temporary folder shares
// the file system, else copied.
Result<Landed> land_download(ledger::Ledger& l, const std::string& rel, const stdfs::path& temp,
                             const std::string& sha256, Claim claim) {
    struct stat st {};
    if (wants_exec_bit(stdfs::path(rel).filename().native()) && ::stat(temp.c_str(), &st) == 0)
        ::chmod(temp.c_str(), (st.st_mode & 0777) | 0755);
    auto refused = [](const ledger::Failure& f) { return f.error.category() == ledger::refusal_category(); };
    for (bool by_rename : {true, false}) {
        auto tx = l.begin("patch");
        std::string hidden;
        Landed landed{true, {}};
        if (claim == Claim::Adopt) {
            // An older launcher's file, taken as the game's in this same transaction.
            if (auto adopted = tx.adopt(rel, ledger::Meta::install()); !adopted) {
                if (refused(adopted.error())) return Landed{};
                return fail(adopted.error().text);
            }
        }
        if (claim == Claim::MoveOut || claim == Claim::Unsure) {
            auto moved = tx.move_out(rel, claim == Claim::Unsure ? ledger::MovedBecause::Older
                                                                 : ledger::MovedBecause::Changed);
            if (!moved) return fail(moved.error().text);
            landed.moved_to = *moved;
        } else if (claim != Claim::Free) {
            auto aside = tx.set_aside(rel);
            if (!aside) return fail(aside.error().text);
            hidden = *aside;
        }
        if (by_rename) {
            auto moved = tx.move_in(rel, temp, ledger::Meta::patch(), sha256);
            if (!moved) {
                const auto& error = moved.error().error;
                if (refused(moved.error())) return Landed{};
                if (error == std::errc::cross_device_link) continue; // rolled back: copied instead
                return fail(moved.error().text);
            }
        } else {
            auto placed = tx.place(rel, {.file = temp, .flush = false}, ledger::Meta::patch());
            if (!placed) {
                if (refused(placed.error())) return Landed{};
                return fail(
                    enrich_io_error("Failed to copy `" + rel + "` into place.", placed.error().error));
            }
        }
        if (!hidden.empty()) tx.remove(hidden);
        auto committed = tx.commit();
        if (!committed) return fail(committed.error().text);
        if (!by_rename) ::unlink(temp.c_str()); // renamed, it is already gone
        return landed;
    }
    return Landed{};
}

// Writes the game's "manifest.json" as the launcher's file, over the launcher's
// own earlier one; anyone else's stays (and counts as written). A failure is no
// failure of the patch: the next one writes it.
bool write_game_manifest(ledger::Ledger& l, const std::string& rel, std::string_view text) {
    auto tx = l.begin("patch");
    std::string hidden;
    if (!l.is_free(rel)) {
        if (!claim_game_manifest(l, tx, rel)) return true;
        auto aside = tx.set_aside(rel);
        if (!aside) return false;
        hidden = *aside;
    }
    if (!tx.place(rel, {.bytes = text}, ledger::Meta::patch())) return false;
    if (!hidden.empty()) tx.remove(hidden);
    return tx.commit().has_value();
}

const char* kept_reason_text(KeptBecause why) {
    switch (why) {
    case KeptBecause::Changed:
        return "it changed since the launcher put it there, so it is the player's now";
    case KeptBecause::Older:
        return "it was there before the launcher kept a record of this folder (an older launcher may have "
               "put it there) and is not the release's, so it counts as the player's";
    case KeptBecause::NotPlaced:
        break;
    }
    return "the launcher did not put that file there";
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
    const std::string prefix = game_folder_prefix(install_dir_, game_folder);
    const std::string manifest_rel = prefix + "manifest.json";
    // What tells the files an older launcher put here (the bytes of the build, where
    // the folder's own manifest tells them): read before anything changes, since it
    // is the only record of them.
    OlderInstall older;
    std::map<std::string, std::string> installed_bytes;
    bool unfinished = false; // an earlier run was cut off: this one finishes it
    {
        auto l = TRY(open_game_ledger(launcher_dir_, install_dir_));
        if (auto refusal =
                foreign_manifest_error(game_folder / "manifest.json", placed_by_launcher(l, manifest_rel)))
            return fail(*refusal);
        older = older_install(l, install_dir_, manifest_rel);
        unfinished = update_unfinished(l);
        if (older.manifest)
            for (const auto& [key, file] : older.manifest->files)
                installed_bytes[key] = file.sha256;
    }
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
        const std::string* installed; // the bytes the folder's own manifest lists, when the file has them
    };
    std::vector<Work> work;
    std::uint64_t total = 0;
    for (const auto& [path, file] : manifest.files) {
        auto local = game_folder / path;
        struct stat st {};
        const bool here = ::lstat(local.c_str(), &st) == 0 && reachable_without_links(game_folder, path);
        const bool regular = here && S_ISREG(st.st_mode);
        std::string digest;
        if (regular) digest = TRY(sha256_file(local));
        // A link (an older launcher's install may hold them) counts by the bytes it
        // points to, read through it; nothing is ever written through it.
        if (here && S_ISLNK(st.st_mode)) digest = hash::sha256_target_hex(local).value_or("");
        if (digest.empty() || digest != file.sha256) {
            auto it = installed_bytes.find(path);
            bool installed = regular && it != installed_bytes.end() && it->second == digest;
            work.push_back({&path, &file, installed ? &it->second : nullptr});
            total += file.size;
        }
    }
    PatchResult result;
    if (work.empty() && !unfinished) return result;

    auto slash = manifest_url.rfind('/');
    if (slash == std::string::npos) return fail("Invalid manifest URL \u2014 cannot derive file base URL.");
    std::string base_url = manifest_url.substr(0, slash) + "/files/";

    std::error_code ec;
    stdfs::create_directories(temp_dir_, ec);
    if (ec) return fail("Failed to create temp directory.\n" + os_error_detail(ec));

    // Held while files land, each in a transaction of its own: a file put in place
    // stays when a later one fails, and a kill undoes only the one under way.
    auto l = TRY(open_game_ledger(launcher_dir_, install_dir_));
    note_update(l, true);
    std::uint64_t counted = 0;
    auto keep = [&](const Work& w, KeptBecause why) {
        print_stderr_line("[patch_update] Keeping `" + *w.path + "` \u2014 " + kept_reason_text(why) +
                          ", so it was not replaced.");
        result.kept.push_back({*w.path, why});
        counted += w.file->size;
    };
    // The launcher's claim on the name; an older launcher's file with the bytes the
    // folder's own manifest lists is the game's, looked at once more (by the ledger)
    // just before it is taken. Where nothing tells an older launcher's file from the
    // player's, it goes to a visible name, so that the release recorded is the one
    // on disk and no byte is lost.
    auto look = [&](const Work& w, const std::string& rel, bool again) {
        auto seen = claim_for(l, rel, prefix.size());
        if (seen.claim != Claim::Keep || !seen.unrecorded) return seen;
        if (w.installed && (again ? l.release_bytes(rel, *w.installed) : l.found_as_it_was(rel))) {
            seen.claim = Claim::Adopt;
            return seen;
        }
        if (older_bytes_unknown(l, older, rel))
            seen.claim = Claim::Unsure;
        else if (l.found_as_it_was(rel))
            seen.why = KeptBecause::Older; // perhaps an older launcher's, and not the release's
        return seen;
    };
    for (const auto& w : work) {
        const std::string& path = *w.path;
        if (cancelled(cancel)) return fail("CANCELLED");
        const std::string rel = prefix + path;
        // Only the launcher's own file, or nothing, may give way to the release's.
        auto seen = look(w, rel, false);
        if (seen.claim == Claim::Unreachable) {
            return fail("Refusing to write `" + path + "` through a symbolic link.");
        }
        if (seen.claim == Claim::Keep) {
            keep(w, seen.why);
            continue;
        }
        // Backslashes separate folders in the URL; every segment is percent-encoded,
        // so any file name (a space, "#", "?", "%", non-ASCII) reaches the server as written.
        std::string url_path = path;
        for (auto& c : url_path) {
            if (c == '\\') c = '/';
        }
        std::string url = base_url + text::percent_encode_path(url_path);
        auto temp = temp_dir_ / temp_name_for(path);

        // A failed download leaves nothing of itself in the temporary folder.
        OwnFile made;
        auto got = download_file_with_progress(client, url, temp, cancel, {events, counted, total}, made);
        if (!got) {
            made.remove(temp);
            if (got.error().starts_with("FILE_UNAVAILABLE:")) {
                print_stderr_line("[patch_update] Skipping `" + path +
                                  "` \u2014 file not available on server (" + got.error() + ")");
                result.skipped.push_back(path);
                counted += w.file->size;
                continue;
            }
            return fail(got.error());
        }
        const std::string& digest = *got;
        if (digest != w.file->sha256) {
            ::unlink(temp.c_str());
            print_stderr_line("[patch_update] Hash mismatch for `" + path + "` (expected " + w.file->sha256 +
                              ", got " + digest + "). Skipping.");
            result.skipped.push_back(path);
            counted += w.file->size;
            continue;
        }
        // Looked at again after the download. A name that was free needs no second
        // look: landing refuses a name that is taken by now.
        if (seen.claim != Claim::Free) seen = look(w, rel, true);
        if (seen.claim == Claim::Keep || seen.claim == Claim::Unreachable) {
            ::unlink(temp.c_str());
            keep(w, seen.why);
            continue;
        }
        auto landed = land_download(l, rel, temp, digest, seen.claim);
        if (!landed) {
            ::unlink(temp.c_str());
            return fail(landed.error());
        }
        if (!landed->landed) {
            ::unlink(temp.c_str());
            const ledger::Entry* e = l.at(rel);
            keep(w, e && e->launchers() ? KeptBecause::Changed : KeptBecause::NotPlaced);
            continue;
        }
        result.repaired.push_back(path);
        if (!landed->moved_to.empty()) {
            // Both lie in the same folder, below the game folder.
            auto kept_as = landed->moved_to.substr(prefix.size());
            const bool unsure = seen.claim == Claim::Unsure;
            print_stderr_line("[patch_update] `" + path +
                              (unsure ? "` was there before the launcher kept a record of this folder; it is "
                                        "now `"
                                      : "` had changed since the launcher put it there; the player's file is "
                                        "now `") +
                              kept_as + "`.");
            result.changed.push_back(
                {path, std::move(kept_as), unsure ? KeptBecause::Older : KeptBecause::Changed});
        }
        counted += w.file->size;
    }

    // Ended, once its answer says all: a manifest that could not be written is
    // written by the next run, whatever it finds to do.
    bool ended = true;
    if (!result.skipped.empty()) {
        print_stderr_line("[patch_update] Completed with " + std::to_string(result.skipped.size()) +
                          " file(s) skipped: " + text::join(result.skipped, ", "));
    } else {
        // Only a complete update is the new release: until then the folder's own
        // manifest keeps telling the bytes of the build that is there.
        ended = write_game_manifest(l, manifest_rel, manifest_text);
    }
    if (ended) note_update(l, false);
    // Placed files got their executable bits as they landed; the executable the
    // launcher put there gets them here if it still lacks them.
    auto exe = find_exec(install_dir_);
    auto exe_rel = stdfs::relative(exe, install_dir_).native();
    struct stat st {};
    if (l.launchers(exe_rel) && ::lstat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 0755) != 0755)
        ::chmod(exe.c_str(), (st.st_mode & 07777) | 0755);
    return result;
}

} // namespace vh::game
