#include "mods/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "app/log_sink.hpp"
#include "core/archive.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "game/utils.hpp"
#include "mods/folders.hpp"
#include "mods/ledgers.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

std::uint64_t size_of(const stdfs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

constexpr const char* incoming_name = ".incoming";

stdfs::path package_dir(const stdfs::path& mod_folder) {
    return mod_folder / incoming_name / "package";
}
stdfs::path unpack_dir(const stdfs::path& mod_folder) {
    return mod_folder / incoming_name / "extracted";
}
stdfs::path files_dir(const stdfs::path& mod_folder) {
    return mod_folder / incoming_name / "files";
}

std::error_code make_folder(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (!ec && !is_folder(folder)) ec = std::make_error_code(std::errc::not_a_directory);
    return ec;
}

// The plain names that "mods.json" records for the mod.
std::vector<std::string> recorded_files(const stdfs::path& mods_dir, std::string_view mod_id) {
    std::vector<std::string> out;
    for (const auto& mod : load_manifest_from_disk(mods_dir).mods) {
        if (mod.id != mod_id) continue;
        for (const auto& file : mod.files)
            if (check_file_name(file.filename)) out.push_back(file.filename);
    }
    return out;
}

std::string replace_error(const std::string& name, const std::error_code& ec) {
    return enrich_io_error("Failed to replace mod file '" + name + "'.", ec);
}

} // namespace

std::uint64_t max_unpacked_size(std::uint64_t package_size) {
    std::uint64_t hundredfold = package_size > 8 * gib / 100 ? 8 * gib : package_size * 100;
    return std::clamp(hundredfold, gib, 8 * gib);
}

Result<std::string> download_mod_file(const app::State& state, app::EventSink* events,
                                      std::string_view profile, std::string_view mod_id,
                                      const std::string& url, std::string_view filename) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    if (!http::is_http_url(url)) return fail("Invalid download URL: " + url);

    stdfs::path mods_dir;
    app::CancelFlag cancel;
    {
        auto lock = state.read_lock();
        cancel = state.inner().cancel_flag;
        cancel->store(false);
        mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    }
    auto mod_folder = mods_dir / std::string(mod_id);
    auto incoming = mod_folder / incoming_name;
    {
        auto guard = lock_game_folder(state, profile);
        TRY(settle_mod_folders(state.inner(), mods_dir));
        if (auto ec = make_folder(mod_folder))
            return fail(enrich_io_error("Failed to create mod directory.", ec));
        // What an earlier download or unpacking of this mod left is the launcher's own scratch.
        (void)system_file_ops().remove_tree(incoming);
        if (auto ec = make_folder(package_dir(mod_folder))) {
            return fail(enrich_io_error("Failed to create mod directory.", ec));
        }
    }
    // The installed version keeps its files until the page has accepted the new one:
    // the download lands beside it and only a finished one gets its name.
    auto target = package_dir(mod_folder) / std::string(filename);
    auto partial = package_dir(mod_folder) / (std::string(filename) + ".part");
    if (auto done = game::download(url, partial, events, cancel); !done) {
        (void)system_file_ops().remove(partial);
        return fail(done.error());
    }
    auto guard = lock_game_folder(state, profile);
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        int err = errno;
        (void)system_file_ops().remove(partial);
        return fail(enrich_io_error("Failed to write mod package '" + std::string(filename) + "'.", err));
    }
    return path_text(target);
}

Result<> collect_mod_files(const stdfs::path& base, const stdfs::path& folder,
                           std::vector<CollectedFile>& out) {
    std::error_code ec;
    auto names = list_names(folder, ec);
    if (ec) return fail("Failed to read directory " + path_text(folder) + ": " + os_error_text(ec));
    for (const auto& name : names) {
        auto path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            TRY(collect_mod_files(base, path, out));
            continue;
        }
        if (!text::is_valid_utf8(name)) continue;
        auto relative = path.lexically_relative(base);
        if (relative.empty()) relative = path;
        out.push_back(
            {path, path_text(relative), name, file_type_of(name), static_cast<std::uint64_t>(st.st_size)});
    }
    return {};
}

Result<std::vector<ExtractedFile>> extract_mod_package(const app::State& state, std::string_view profile,
                                                       std::string_view mod_id,
                                                       std::string_view archive_filename,
                                                       const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(archive_filename));
    stdfs::path mods_dir;
    {
        auto lock = state.read_lock();
        mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    }
    TRY(settle_mod_folders(state.inner(), mods_dir));
    auto mod_folder = mods_dir / std::string(mod_id);
    auto archive = package_dir(mod_folder) / std::string(archive_filename);
    if (!path_exists(archive)) return fail("Archive not found: " + path_text(archive));

    // Everything lands in the staging folder; the mod folder changes only when the
    // page commits the package.
    auto staged = files_dir(mod_folder);
    auto extracted = unpack_dir(mod_folder);
    (void)ops.remove_tree(staged);
    (void)ops.remove_tree(extracted);
    if (auto ec = make_folder(staged))
        return fail(enrich_io_error("Failed to create extraction directory.", ec));
    // Nothing a failed unpacking wrote stays; the package does, for another try.
    auto take_back = [&] {
        (void)ops.remove_tree(extracted);
        (void)ops.remove_tree(staged);
    };

    auto lowered = lower(archive_filename);
    if (!has_suffix(lowered, ".zip")) {
        std::string type = has_suffix(lowered, ".qvz") ? "qvz" : "other";
        auto size = size_of(archive);
        if (auto ec = ops.rename(archive, staged / std::string(archive_filename))) {
            take_back();
            return fail("Failed to copy " + std::string(archive_filename) +
                        " to mod dir: " + os_error_text(ec));
        }
        return std::vector<ExtractedFile>{{std::string(archive_filename), type, size}};
    }

    if (auto ec = make_folder(extracted)) {
        take_back();
        return fail(enrich_io_error("Failed to create extraction directory.", ec));
    }
    {
        int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            take_back();
            return fail("Failed to open archive: " + os_error_text(err));
        }
        ::close(fd);
    }
    auto limit = max_unpacked_size(size_of(archive));
    if (auto r = archive::extract(archive, extracted, archive::Format::Zip, limit); !r) {
        take_back();
        if (r.error().stage == archive::Error::Stage::Open) {
            return fail("Failed to open archive: " + r.error().detail);
        }
        switch (r.error().stage) {
        case archive::Error::Stage::TooLarge:
            return fail("Failed to extract archive: it would unpack to more than " +
                        std::to_string(limit >> 20) + " MiB.");
        case archive::Error::Stage::TooManyEntries:
            return fail("Failed to extract archive: it holds more than " +
                        std::to_string(archive::default_max_entries) + " entries.");
        case archive::Error::Stage::NoSpace:
            return fail(
                "Failed to extract archive: the disk filled up while it was unpacked. Its files take " +
                text::byte_size_text(r.error().needed) + ", and " +
                text::byte_size_text(r.error().available) + " were free when the unpacking began.\n" +
                os_error_text(r.error().errnum));
        default:
            if (r.error().unreadable)
                return fail("Failed to extract archive: it is not an archive the launcher can read, or it is "
                            "damaged. Download it again.\n" +
                            r.error().detail);
            return fail("Failed to extract archive: " + r.error().detail);
        }
    }

    std::vector<CollectedFile> files;
    if (auto collected = collect_mod_files(extracted, extracted, files); !collected) {
        take_back();
        return fail(collected.error());
    }
    // The staging folder's own name is no mod file.
    std::erase_if(files, [](const CollectedFile& f) { return f.name == incoming_name; });
    for (const auto& file : files) {
        auto target = staged / file.name;
        // Among entries of equal name the last one wins.
        if (entry_exists(target)) (void)ops.remove(target);
        if (auto err = ops.rename(file.path, target)) {
            take_back();
            return fail("Failed to copy " + file.relative + " to mod dir: " + os_error_text(err));
        }
    }
    (void)ops.remove_tree(extracted);
    (void)ops.remove_tree(package_dir(mod_folder));

    std::vector<ExtractedFile> rows;
    rows.reserve(files.size());
    for (auto& file : files)
        rows.push_back({std::move(file.name), std::move(file.file_type), file.size});
    return rows;
}

namespace {

// Every file below `folder` (ledger paths below the mods folder), and its folders, deepest first.
void files_below(const stdfs::path& mods_dir, const std::string& rel, std::vector<std::string>& files,
                 std::vector<std::string>& folders) {
    std::error_code ec;
    for (const auto& name : list_names(mods_dir / rel, ec)) {
        auto child = rel + "/" + name;
        struct stat st {};
        if (::lstat((mods_dir / child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            files_below(mods_dir, child, files, folders);
        } else {
            files.push_back(child);
        }
    }
    folders.push_back(rel);
}

} // namespace

Result<> commit_mod_package(const app::State& state, std::string_view profile, std::string_view mod_id,
                            const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    stdfs::path mods_dir;
    {
        auto lock = state.read_lock();
        mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    }
    auto ledger = TRY(open_mods_ledger(state.inner(), mods_dir, ops));
    const std::string mod(mod_id);
    auto mod_folder = mods_dir / mod;
    auto staged = files_dir(mod_folder);
    std::error_code ec;
    std::vector<std::string> names;
    if (is_folder(staged)) {
        for (auto& name : list_names(staged, ec))
            if (is_regular(staged / name)) names.push_back(std::move(name));
        if (ec) return fail("Failed to read directory " + path_text(staged) + ": " + os_error_text(ec));
    }
    // A package committed already (its staging folder emptied by a command that was
    // killed after it was done) is not committed again: that would take the files it
    // brought for the old version's.
    if (names.empty()) return fail("Mod package not found: " + path_text(staged));

    // Recorded before anything moves: the installed version's files leave (those the new
    // version brings under the same name make room by going aside; those "mods.json"
    // records that it no longer has, which would otherwise be enabled with it, go where
    // they are) and the new files come in. Killed before the end, the old version is
    // back whole; after it, the new one is there whole and the old files go.
    auto meta = [&](const std::string& name) {
        return ledger::Meta::of_mod(std::string(profile), mod, name);
    };
    auto incoming = mod + "/" + incoming_name + "/files/";
    auto tx = ledger.begin("commit_mod_package");
    std::map<std::string, std::string> aside; // hidden ledger path -> the old file's name
    auto leaving = recorded_files(mods_dir, mod_id);
    leaving.insert(leaving.end(), names.begin(), names.end());
    std::sort(leaving.begin(), leaving.end());
    leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
    for (const auto& name : leaving) {
        auto rel = mod + "/" + name;
        if (!entry_exists(mod_folder / name) || is_folder(mod_folder / name)) continue;
        if (!ledger.at(rel)) (void)tx.adopt(rel, meta(name));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            tx.remove(rel); // the new version has no file of that name
            continue;
        }
        auto hidden = tx.set_aside(rel);
        if (!hidden) return fail(replace_error(name, hidden.error().error));
        aside[*hidden] = name;
        tx.remove(*hidden);
    }
    for (const auto& name : names) {
        auto from = incoming + name, to = mod + "/" + name;
        if (!ledger.at(from)) (void)tx.adopt(from, meta(name));
        if (auto moved = tx.rename(from, to); !moved) return fail(replace_error(name, moved.error().error));
        tx.release(to);
    }
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    if (!report->failed.empty()) {
        // The new version is in; an old file the system would not let go stays recorded
        // (the next command tries again), and the answer names it.
        const auto& f = report->failed.front();
        auto it = aside.find(f.path);
        return fail(enrich_io_error("Failed to remove the old version's file '" +
                                        (it != aside.end() ? it->second : leaf_name(f.path)) + "'.",
                                    f.error));
    }
    (void)ops.remove_tree(mod_folder / incoming_name);
    return {};
}

Result<> discard_mod_package(const app::State& state, std::string_view profile, std::string_view mod_id,
                             const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    stdfs::path mods_dir;
    {
        auto lock = state.read_lock();
        mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    }
    auto ledger = TRY(open_mods_ledger(state.inner(), mods_dir, ops));
    const std::string mod(mod_id);
    auto incoming = mods_dir / mod / incoming_name;
    if (!entry_exists(incoming)) return {};
    // Every staged file is recorded as going before the first goes: a killed discard is
    // finished by the next command, never left half done for a commit to pick up.
    std::vector<std::string> files, folders;
    files_below(mods_dir, mod + "/" + incoming_name, files, folders);
    auto tx = ledger.begin("discard_mod_package");
    for (const auto& rel : files) {
        if (!ledger.at(rel)) (void)tx.adopt(rel, ledger::Meta::launcher());
        tx.remove(rel);
    }
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    if (!report->failed.empty())
        return fail(enrich_io_error("Failed to discard mod package.", report->failed.front().error));
    // The staged files are gone, which is the discard done. The emptied folders go too,
    // never a file the ledger left in them; one that stays is the launcher's own
    // scratch, which the next download clears: logged, not the player's concern.
    for (const auto& folder : folders) {
        auto path = mods_dir / folder;
        auto ec = ops.gate(FileOps::Op::RemoveTree, path);
        if (!ec && ::rmdir(path.c_str()) != 0 && errno != ENOENT)
            ec = std::error_code(errno, std::generic_category());
        if (!ec) continue;
        if (auto* log = app::LogSink::instance())
            log->write(app::LogLevel::Warn, "mods",
                       "The mod package of '" + mod + "' was discarded, but its staging folder " +
                           path_text(incoming) + " stays: " + os_error_text(ec));
        break;
    }
    return {};
}

} // namespace vh::mods
