/*
 * Finds mod files in the game folder and moves files between the game folder and a mod folder
 * through two ledgers. scan_game_mods lists every mod-like file with its size and SHA-256.
 * detect_unknown_mods leaves out the files the manifest already accounts for and the ones the
 * player chose to ignore. import_mod_files works in two ledger transactions, copies first and
 * originals after, and keep_stuck_originals settles any original that could not be removed.
 * write_mod_file_content rewrites a mod's text file and, for an enabled mod with a load order,
 * first rewrites its unchanged copies in the game folder.
 */
#include "mods/game_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "mods/folders.hpp"
#include "mods/ledgers.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

// The editor shows mod text files whole; a larger file is refused.
constexpr std::size_t mod_text_file_max_bytes = 16u << 20;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// A regular file of the game folder itself with a valid UTF-8 name that is a game
// archive or an ".xml" file, the game's own base archive excepted.
bool is_game_mod_file(const stdfs::path& game, const std::string& name) {
    // is_regular follows links, so a link in the game folder that points to a regular file counts
    // as one. The base archive is compared after lowering, so any capitalisation of its name is
    // skipped.
    if (!text::is_valid_utf8(name) || !is_regular(game / name)) return false;
    auto lowered = lower(name);
    if (lowered == base_archive) return false;
    return is_resources_file(name) || has_suffix(lowered, ".xml");
}

// The size comes from stat, which follows links. A failure names the file after the caller's
// prefix and adds the system's error text.
Result<std::uint64_t> metadata_size(const stdfs::path& path, std::string_view failure_prefix,
                                    std::string_view name) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(std::string(failure_prefix) + std::string(name) + ": " + os_error_text(errno));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
    auto open_failed = [&](const std::error_code& ec) {
        return fail("Failed to open file for hashing: " + path_text(path) + "\n" + os_error_text(ec));
    };
    // Non-blocking open: a FIFO must not hold up the main thread.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return open_failed(last_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return open_failed(last_error());
    // Only regular files and folders go on to be read; a FIFO, device or socket fails as an open
    // error with invalid_argument.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return open_failed(std::make_error_code(std::errc::invalid_argument));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // By this point the descriptor is blocking again, so each read returns data, 0 at end of file,
    // or an error, and EINTR repeats the same read.
    hash::Sha256 digest;
    char block[8192];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Failed to read file for hashing: " + path_text(path) + "\n" + os_error_text(errno));
        }
        if (n == 0) break;
        digest.update(block, static_cast<std::size_t>(n));
    }
    auto d = digest.finish();
    // The digest is answered as lower-case hex: 64 characters for SHA-256's 32 bytes.
    return text::hex_lower(d.data(), d.size());
}

Result<std::string> hash_file(const std::string& path) {
    return sha256_file(path);
}

Result<std::vector<ScannedModFile>> scan_game_mods(const app::State& state, std::string_view profile) {
    TRY(check_profile(profile));
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    // A game folder that does not exist gives an empty list rather than an error; a folder that
    // exists but cannot be listed does fail.
    if (!path_exists(game)) return std::vector<ScannedModFile>{};
    std::error_code ec;
    auto names = list_names(game, ec);
    if (ec) return fail("Failed to read game folder: " + os_error_text(ec));

    std::vector<ScannedModFile> rows;
    for (const auto& name : names) {
        if (!is_game_mod_file(game, name)) continue;
        // Through TRY, a single file whose size or hash cannot be read fails the whole scan.
        auto size = TRY(metadata_size(game / name, "Failed to read metadata for ", name));
        auto hash = TRY(sha256_file(game / name));
        rows.push_back({name, std::move(hash), size});
    }
    return rows;
}

Result<std::vector<UnknownModFile>> detect_unknown_mods(const app::State& state, std::string_view profile) {
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return std::vector<UnknownModFile>{};

    auto manifest = load_manifest_from_disk(mods_dir);
    // known_stems holds the lowered stem of every file of every listed mod. known_names holds the
    // full lowered names of files without a ".qvz" suffix, because archives are matched by stem
    // alone.
    std::set<std::string> known_stems, known_names, ignored;
    for (const auto& mod : manifest.mods) {
        for (const auto& file : mod.files) {
            auto lowered = lower(file.filename);
            known_stems.insert(split_name(lowered).stem);
            if (!has_suffix(lowered, ".qvz")) known_names.insert(lowered);
        }
    }
    for (const auto& name : manifest.ignored_files)
        ignored.insert(lower(name));

    std::error_code ec;
    auto names = list_names(game, ec);
    if (ec) return fail("Failed to read game folder: " + os_error_text(ec));

    std::vector<UnknownModFile> rows;
    for (const auto& name : names) {
        if (!text::is_valid_utf8(name) || !is_regular(game / name)) continue;
        auto lowered = lower(name);
        if (lowered == base_archive || ignored.contains(lowered)) continue;
        if (has_suffix(lowered, ".xml")) {
            if (known_names.contains(lowered)) continue;
        } else if (is_resources_file(name)) {
            auto stem = split_name(lowered).stem;
            // An archive counts as known when its stem, with strip_order_suffix or with
            // strip_order_prefix applied, is a stem that a listed mod has.
            if (known_stems.contains(strip_order_suffix(stem)) ||
                known_stems.contains(strip_order_prefix(stem)))
                continue;
        } else {
            // A file that is neither ".xml" nor a resources file is not a mod file here and is
            // never reported.
            continue;
        }
        auto size = TRY(metadata_size(game / name, "Failed to get metadata for ", name));
        auto hash = TRY(sha256_file(game / name));
        rows.push_back({name, std::move(hash), size});
    }
    return rows;
}

namespace {

// Used for every failure to take an original out of the game folder, whatever the error code is.
std::string import_remove_error(std::string_view name, const std::error_code& ec) {
    return "Cannot remove '" + std::string(name) +
           "' from game folder: the file is locked by another process.\nClose the game and try again.\n" +
           os_error_text(ec);
}

// The originals the import could not remove once their copies were made (they wait
// under hidden names) stay the player's: each comes back to its name and its copy
// leaves the mod folder, and the answer says which. One that cannot come back yet
// keeps its copy in the mod. An import left with no file fails as a whole.
Result<Noticed<std::vector<InstalledModFile>>>
keep_stuck_originals(ledger::Ledger& game_ledger, ledger::Ledger& mods_ledger, std::string_view profile,
                     const std::string& mod, const std::vector<std::string>& hidden,
                     std::vector<InstalledModFile> files, const std::vector<ledger::Failure>& failed,
                     Notice told) {
    // A failure whose path is one of the hidden names is an original still waiting. Its index in
    // hidden is also its index in files, because both were filled in filename order. Any other
    // failure is only passed on as a notice line.
    std::vector<std::pair<std::size_t, std::error_code>> stuck;
    for (const auto& f : failed) {
        auto at = std::find(hidden.begin(), hidden.end(), f.path);
        if (at != hidden.end())
            stuck.emplace_back(at - hidden.begin(), f.error);
        else
            told.lines.push_back(f.text);
    }
    // A second game transaction puts each waiting original back under its own name and drops its
    // record, so the file is the player's again.
    auto back = game_ledger.begin("import_mod_files");
    for (const auto& [i, ec] : stuck) {
        back.put_back(game_rel("", files[i].filename));
        back.release(game_rel("", files[i].filename));
    }
    auto returned = back.commit();
    std::set<std::string> not_back;
    // If that commit fails as a whole, every stuck original counts as not back; otherwise only the
    // ones its report lists.
    for (const auto& [i, ec] : stuck)
        if (!returned) not_back.insert(game_rel("", files[i].filename));
    if (returned)
        for (const auto& f : returned->failed)
            not_back.insert(f.path);

    auto drop = mods_ledger.begin("import_mod_files");
    std::set<std::size_t> dropped;
    std::string first_error;
    for (const auto& [i, ec] : stuck) {
        const auto& name = files[i].filename;
        if (first_error.empty()) first_error = import_remove_error(name, ec);
        // An original that stays hidden keeps its copy in the mod and is reported as locked. For
        // one that came back, the copy is adopted by the mods ledger and removed, so the mod no
        // longer holds that file.
        if (not_back.contains(game_rel("", name))) {
            told.lines.push_back({locked_file_error("remove", name, ec), "locked", name, "", "game"});
            continue;
        }
        auto rel = mod + "/" + name;
        if (drop.adopt(rel, ledger::Meta::of_mod(std::string(profile), mod, name))) drop.remove(rel);
        told.lines.push_back(not_imported_text(name));
        dropped.insert(i);
    }
    std::vector<InstalledModFile> kept;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!dropped.contains(i)) kept.push_back(std::move(files[i]));
    // Example: importing two files where both originals came back leaves kept empty, so the mod
    // folder goes too and the call fails with the first stuck file's error.
    if (kept.empty()) drop.remove_folder(mod);
    (void)drop.commit();
    if (kept.empty()) return fail(first_error);
    return Noticed<std::vector<InstalledModFile>>{std::move(kept), std::move(told)};
}

} // namespace

Result<Noticed<std::vector<InstalledModFile>>>
import_mod_files(const app::State& state, std::string_view profile, std::string_view mod_id,
                 const std::vector<std::string>& filenames, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    for (const auto& name : filenames) {
        TRY(check_file_name(name));
        // The base archive is refused by name before any lock is taken or ledger opened.
        if (is_base_archive(name))
            return fail("Cannot import '" + name + "': it is the game's own base archive.");
    }
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    // Both ledgers settled first, the mods folder's before the game folder's (the order
    // every command takes them in).
    auto mods_ledger = TRY(open_mods_ledger(state.inner(), mods_dir, ops));
    std::shared_ptr<ledger::Ledger> game_ledger;
    Notice told;
    // Without a game folder there is no game ledger, and the check below then fails on the first
    // name.
    if (path_exists(game)) game_ledger = TRY(open_game_ledger(state.inner(), game, false, ops, told));
    for (const auto& name : filenames) {
        // Every name must pass this check with game_ledger set. So below, taking is dereferenced
        // only when a game ledger exists, and with an empty list neither loop runs.
        if (!game_ledger || !path_exists(game / name))
            return fail(told_then(told, "File not found in game folder: " + name));
        // A file the launcher put there is not the player's to take into a mod.
        if (game_ledger->at(game_rel("", name)))
            return fail(
                told_then(told, "Cannot import '" + name + "': the launcher put it in the game folder."));
    }

    // Each file is copied into the mod folder (hashed as it is copied), then set aside in
    // the game folder; only once the copies are recorded as done do the originals go.
    // Killed before that, the copies go and the originals come back; after it, the
    // originals go. The page records the mod before it asks, so a mod folder that a
    // killed import left is never one that nothing lists.
    const std::string mod(mod_id);
    auto meta = [&](const std::string& name) {
        return ledger::Meta::of_mod(std::string(profile), mod, name);
    };
    auto copying = mods_ledger.begin("import_mod_files");
    if (auto made = copying.make_folders(mod); !made)
        return fail(
            told_then(told, enrich_io_error("Failed to create custom mod directory.", made.error().error)));
    std::vector<InstalledModFile> files;
    for (const auto& name : filenames) {
        auto rel = mod + "/" + name;
        auto copy_failed = [&](const std::error_code& ec) {
            return fail(told_then(told, enrich_io_error("Failed to copy " + name + " to staging.", ec)));
        };
        // The name is already taken in the mod folder. If the ledger has no record of that file it
        // is adopted into this transaction, and then it is set aside and marked for removal, so
        // the copy never lands on an existing file.
        if (!mods_ledger.is_free(rel)) {
            // An earlier file of that name in the mod folder is the launcher's, replaced.
            if (!mods_ledger.at(rel)) (void)copying.adopt(rel, meta(name));
            auto hidden = copying.set_aside(rel);
            if (!hidden) return copy_failed(hidden.error().error);
            copying.remove(*hidden);
        }
        auto copy = copying.place(rel, {.file = game / name}, meta(name));
        if (!copy) return copy_failed(copy.error().error);
        copying.release(rel); // the mod folder's files need no record once the import is done
        // The hash and size are the ones measured during the copy; the extension is stored in
        // lower case.
        files.push_back({name, copy->sha256, lower(split_name(name).extension), true, copy->size, false});
    }
    auto taking =
        game_ledger ? std::optional<ledger::Tx>(game_ledger->begin("import_mod_files")) : std::nullopt;
    std::vector<std::string> hidden_names; // where each original waits until it goes
    for (std::size_t i = 0; i < filenames.size(); ++i) {
        const auto& name = filenames[i];
        auto rel = game_rel("", name);
        // files[i] is this name's copy, because both loops walk filenames in the same order; the
        // original is adopted with the hash of its copy.
        auto taken = taking->adopt(rel, meta(name), files[i].hash);
        auto hidden =
            taken ? taking->set_aside(rel) : ledger::Outcome<std::string>(std::unexpected(taken.error()));
        if (!hidden) return fail(told_then(told, import_remove_error(name, hidden.error().error)));
        taking->remove(*hidden);
        hidden_names.push_back(*hidden);
    }
    // The copies commit first, and a failure here returns before the originals' transaction is
    // committed.
    if (auto copied = copying.commit(); !copied) return fail(told_then(told, copied.error().text));
    if (taking) {
        auto taken = taking->commit();
        if (!taken) {
            // The originals stayed in the game: the copies go again.
            auto undo = mods_ledger.begin("import_mod_files");
            for (const auto& name : filenames) {
                auto rel = mod + "/" + name;
                if (undo.adopt(rel, meta(name))) undo.remove(rel);
            }
            undo.remove_folder(mod);
            (void)undo.commit();
            return fail(told_then(told, taken.error().text));
        }
        // Partial failure: some originals could not be removed and still wait under hidden names.
        if (!taken->failed.empty())
            return keep_stuck_originals(*game_ledger, mods_ledger, profile, mod, hidden_names,
                                        std::move(files), taken->failed, std::move(told));
    }
    return Noticed<std::vector<InstalledModFile>>{std::move(files), std::move(told)};
}

Result<std::string> read_mod_file_content(const app::State& state, std::string_view profile,
                                          std::string_view mod_id, std::string_view filename) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    // Both names were checked as plain components, so this path cannot leave the mod folder.
    auto path = mods_dir / std::string(mod_id) / std::string(filename);
    if (!path_exists(path)) return fail("File not found: " + path_text(path));
    // The read is capped at 16 MiB (16 << 20 bytes), and the bytes are answered only if they are
    // valid UTF-8.
    auto bytes = fs::read_outside_file(path, mod_text_file_max_bytes);
    if (!bytes) return fail("Failed to read file: " + path_text(path) + "\n" + os_error_text(bytes.error()));
    if (!text::is_valid_utf8(*bytes)) {
        return fail("Failed to read file: " + path_text(path) + "\nstream did not contain valid UTF-8");
    }
    return std::move(*bytes);
}

namespace {

// Rewrites the mod's copies of `filename` in the game folder that the ledger names
// and that are still as placed; any other file, whatever its name or bytes, stays.
Result<> write_game_copies(ledger::Ledger& ledger, std::string_view profile, std::string_view mod_id,
                           std::string_view filename, std::string_view content, const stdfs::path& game) {
    std::vector<ledger::Entry> copies;
    for (auto& e : copies_of(ledger, profile, mod_id, "", std::string(filename))) {
        // Only copies placed from this exact source name, not waiting, and for which
        // ledger.launchers(e.path) holds are rewritten; any other copy is left as it is.
        if (e.source == filename && !e.waiting() && ledger.launchers(e.path)) copies.push_back(std::move(e));
    }
    if (copies.empty()) return {};
    auto tx = ledger.begin("write_mod_file_content");
    for (const auto& e : copies) {
        auto name = leaf_name(e.path);
        struct stat st {};
        // Each copy keeps its permission bits, and 0644 is used if stat fails. A copy at 0600, for
        // example, is rewritten at 0600.
        unsigned mode = ::stat((game / name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
        // Each copy is set aside, the new content is placed at its name, and the hidden old file
        // is marked for removal, all in one transaction committed after the loop.
        auto hidden = tx.set_aside(e.path);
        if (!hidden) return fail(locked_file_error("write to", name, hidden.error().error));
        auto placed = tx.place(e.path, {.bytes = content, .mode = mode},
                               ledger::Meta::of_mod(e.profile, e.mod, e.source));
        if (!placed) return fail(locked_file_error("write to", name, placed.error().error));
        tx.remove(*hidden);
    }
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    return {};
}

} // namespace

Result<Noticed<std::string>> write_mod_file_content(const app::State& state, std::string_view profile,
                                                    std::string_view mod_id, std::string_view filename,
                                                    std::string_view content, std::uint32_t load_order,
                                                    bool is_enabled, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    // The mod folders are settled before the file is looked up in one of them.
    TRY(settle_mod_folders(state.inner(), mods_dir));
    auto path = mods_dir / std::string(mod_id) / std::string(filename);
    if (!path_exists(path)) return fail("File not found: " + path_text(path));

    Notice told;
    // Game copies are touched only for an enabled mod with a non-zero load order, and before the
    // mod file itself, so a failure there leaves the mod file unchanged.
    if (load_order != 0 && is_enabled) {
        auto game = get_game_folder(state.inner(), profile);
        if (path_exists(game)) {
            auto ledger = TRY(open_game_ledger(state.inner(), game, false, ops, told));
            if (ledger) {
                auto written = write_game_copies(*ledger, profile, mod_id, filename, content, game);
                if (!written) return fail(told_then(told, written.error()));
            }
        }
    }
    // replace_content keeps the mod file's permission bits and never leaves it half-written.
    if (auto ec = ops.replace_content(path, content)) {
        return fail(told_then(told, "Failed to write file: " + path_text(path) + "\n" + os_error_text(ec)));
    }
    // The answer is the hash of the file as read back from disk after the write.
    auto hash = sha256_file(path);
    if (!hash) return fail(told_then(told, hash.error()));
    // Notices gathered while the game ledger was opened are returned together with the hash.
    return Noticed<std::string>{std::move(*hash), std::move(told)};
}

} // namespace vh::mods
