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
#include "mods/load_order.hpp"
#include "mods/names.hpp"
#include "mods/placed.hpp"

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
    if (!text::is_valid_utf8(name) || !is_regular(game / name)) return false;
    auto lowered = lower(name);
    if (lowered == base_archive) return false;
    return is_resources_file(name) || has_suffix(lowered, ".xml");
}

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
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return open_failed(std::make_error_code(std::errc::invalid_argument));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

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
    return text::hex_lower(d.data(), d.size());
}

Result<std::string> hash_file(const std::string& path) {
    return sha256_file(path);
}

Result<std::vector<ScannedModFile>> scan_game_mods(const app::State& state, std::string_view profile) {
    TRY(check_profile(profile));
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    if (!path_exists(game)) return std::vector<ScannedModFile>{};
    std::error_code ec;
    auto names = list_names(game, ec);
    if (ec) return fail("Failed to read game folder: " + os_error_text(ec));

    std::vector<ScannedModFile> rows;
    for (const auto& name : names) {
        if (!is_game_mod_file(game, name)) continue;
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
            if (known_stems.contains(strip_order_suffix(stem)) ||
                known_stems.contains(strip_order_prefix(stem)))
                continue;
        } else {
            continue;
        }
        auto size = TRY(metadata_size(game / name, "Failed to get metadata for ", name));
        auto hash = TRY(sha256_file(game / name));
        rows.push_back({name, std::move(hash), size});
    }
    return rows;
}

Result<std::vector<InstalledModFile>> import_mod_files(const app::State& state, std::string_view profile,
                                                       std::string_view mod_id,
                                                       const std::vector<std::string>& filenames,
                                                       const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    for (const auto& name : filenames) {
        TRY(check_file_name(name));
        if (is_base_archive(name))
            return fail("Cannot import '" + name + "': it is the game's own base archive.");
    }
    auto lock = state.read_lock();
    auto game = get_game_folder(state.inner(), profile);
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto mod_folder = mods_dir / std::string(mod_id);
    // What a killed command left in the game folder is settled before files leave it.
    if (path_exists(game)) (void)open_placed(mods_dir, game, ops);
    bool new_folder = !entry_exists(mod_folder);
    std::error_code ec;
    stdfs::create_directories(mod_folder, ec);
    if (ec || !is_folder(mod_folder)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error("Failed to create custom mod directory.", ec));
    }

    // A failure puts the game folder back as it was: every file already taken out
    // is copied back from the mod folder, and the copies (and the new folder) go.
    std::vector<std::string> copied, removed;
    auto roll_back = [&] {
        bool kept = false;
        for (const auto& name : removed) {
            if (!entry_exists(game / name) && ops.copy(mod_folder / name, game / name)) {
                kept = true; // it could not go back: the mod folder's copy is the only one and stays
                continue;
            }
            (void)ops.remove(mod_folder / name);
        }
        for (const auto& name : copied) {
            if (std::find(removed.begin(), removed.end(), name) == removed.end())
                (void)ops.remove(mod_folder / name);
        }
        if (new_folder && !kept) (void)::rmdir(mod_folder.c_str());
    };

    std::vector<InstalledModFile> files;
    for (const auto& name : filenames) {
        auto source = game / name;
        auto copy = mod_folder / name;
        if (!path_exists(source)) {
            roll_back();
            return fail("File not found in game folder: " + name);
        }
        if (auto err = ops.copy(source, copy)) {
            roll_back();
            return fail(enrich_io_error("Failed to copy " + name + " to staging.", err));
        }
        copied.push_back(name);
        if (auto err = ops.remove(source)) {
            roll_back();
            return fail("Cannot remove '" + name +
                        "' from game folder: the file is locked by another process.\nClose the game and try "
                        "again.\n" +
                        os_error_text(err));
        }
        removed.push_back(name);
        auto hash = sha256_file(copy);
        auto size =
            hash ? metadata_size(copy, "Failed to read metadata for ", name) : Result<std::uint64_t>(0);
        if (!hash || !size) {
            roll_back();
            return fail(!hash ? hash.error() : size.error());
        }
        files.push_back({name, std::move(*hash), lower(split_name(name).extension), true, *size, false});
    }
    return files;
}

Result<std::string> read_mod_file_content(const app::State& state, std::string_view profile,
                                          std::string_view mod_id, std::string_view filename) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto path = mods_dir / std::string(mod_id) / std::string(filename);
    if (!path_exists(path)) return fail("File not found: " + path_text(path));
    auto bytes = fs::read_outside_file(path, mod_text_file_max_bytes);
    if (!bytes) return fail("Failed to read file: " + path_text(path) + "\n" + os_error_text(bytes.error()));
    if (!text::is_valid_utf8(*bytes)) {
        return fail("Failed to read file: " + path_text(path) + "\nstream did not contain valid UTF-8");
    }
    return std::move(*bytes);
}

Result<std::string> write_mod_file_content(const app::State& state, std::string_view profile,
                                           std::string_view mod_id, std::string_view filename,
                                           std::string_view content, std::uint32_t load_order,
                                           bool is_enabled, const FileOps& ops) {
    TRY(check_mod_id(mod_id));
    TRY(check_file_name(filename));
    auto lock = state.read_lock();
    auto mods_dir = TRY(get_mods_dir_path(state.inner(), profile));
    auto path = mods_dir / std::string(mod_id) / std::string(filename);
    if (!path_exists(path)) return fail("File not found: " + path_text(path));

    if (load_order != 0 && is_enabled) {
        auto game = get_game_folder(state.inner(), profile);
        std::string copy_name = make_ordered_filename(filename, load_order);
        if (!path_exists(game / copy_name)) copy_name = make_ordered_filename_legacy(filename, load_order);
        if (path_exists(game / copy_name)) {
            // Only the mod's own copy is rewritten: the one its record names, still as
            // placed, or without a record one with the same bytes as the mod's file.
            auto placed = open_placed(mods_dir, game, ops);
            int t = placed.top("", copy_name);
            auto* entry = t >= 0 ? &placed.files[static_cast<std::size_t>(t)] : nullptr;
            bool recorded = entry && entry->owner == mod_id && entry->source == filename &&
                            entry->aside.empty() && placed.holds(*entry, game / copy_name);
            OwnFile own{std::string(filename), path, "", 0, false};
            if (recorded || (!entry && own.same_bytes(game / copy_name))) {
                if (auto ec = ops.replace_content(game / copy_name, content)) {
                    return fail(locked_file_error("write to", copy_name, ec));
                }
                if (recorded) {
                    auto hash = sha256_file(game / copy_name);
                    Placed::stamp(*entry, game / copy_name, hash ? *hash : "");
                    (void)placed.save();
                }
            }
        }
    }
    if (auto ec = ops.replace_content(path, content)) {
        return fail("Failed to write file: " + path_text(path) + "\n" + os_error_text(ec));
    }
    return sha256_file(path);
}

} // namespace vh::mods
