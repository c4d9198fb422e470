#include "mods/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "game/utils.hpp"
#include "mods/folders.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

std::uint64_t size_of(const stdfs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// The files of the mod's record that the new package does not bring: an older
// version's, which would otherwise be enabled with the new one. Only plain files
// that the record names are removed; anything the player put beside them stays.
void remove_replaced_files(const stdfs::path& mods_dir, std::string_view mod_id,
                           const std::vector<ExtractedFile>& rows, const FileOps& ops) {
    auto manifest = load_manifest_from_disk(mods_dir);
    auto mod_folder = mods_dir / std::string(mod_id);
    for (const auto& mod : manifest.mods) {
        if (mod.id != mod_id) continue;
        for (const auto& file : mod.files) {
            if (!check_file_name(file.filename)) continue;
            bool kept = std::any_of(rows.begin(), rows.end(),
                                    [&](const auto& row) { return row.filename == file.filename; });
            auto path = mod_folder / file.filename;
            struct stat st {};
            if (kept || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            (void)ops.remove(path);
        }
    }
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
    std::error_code ec;
    stdfs::create_directories(mod_folder, ec);
    if (ec || !is_folder(mod_folder)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error("Failed to create mod directory.", ec));
    }
    auto target = mod_folder / std::string(filename);
    TRY(game::download(url, target, events, cancel));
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
    auto mod_folder = mods_dir / std::string(mod_id);
    auto archive = mod_folder / std::string(archive_filename);
    if (!path_exists(archive)) return fail("Archive not found: " + path_text(archive));

    auto lowered = lower(archive_filename);
    if (!has_suffix(lowered, ".zip")) {
        std::string type = has_suffix(lowered, ".qvz") ? "qvz" : "other";
        std::vector<ExtractedFile> rows{{std::string(archive_filename), type, size_of(archive)}};
        remove_replaced_files(mods_dir, mod_id, rows, ops);
        return rows;
    }

    auto extracted = mod_folder / "extracted";
    std::error_code ec;
    stdfs::create_directories(extracted, ec);
    if (ec || !is_folder(extracted)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return fail(enrich_io_error("Failed to create extraction directory.", ec));
    }
    {
        int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail("Failed to open archive: " + os_error_text(errno));
        ::close(fd);
    }
    auto limit = max_unpacked_size(size_of(archive));
    if (auto r = archive::extract(archive, extracted, archive::Format::Zip, limit); !r) {
        if (r.error().stage == archive::Error::Stage::Open) {
            return fail("Failed to open archive: " + r.error().detail);
        }
        if (r.error().stage == archive::Error::Stage::TooLarge) {
            // The extraction folder is the launcher's own scratch space: none of it stays.
            (void)ops.remove_tree(extracted);
            return fail("Failed to extract archive: it would unpack to more than " +
                        std::to_string(limit >> 20) + " MiB.");
        }
        return fail("Failed to extract archive: " + r.error().detail);
    }

    std::vector<CollectedFile> files;
    TRY(collect_mod_files(extracted, extracted, files));
    // An entry named like the package would land on the package and be removed with it.
    std::erase_if(files, [&](const CollectedFile& f) { return f.name == archive_filename; });
    for (const auto& file : files) {
        auto target = mod_folder / file.name;
        if (file.path.lexically_normal() == target.lexically_normal()) continue;
        if (auto err = ops.copy(file.path, target)) {
            return fail("Failed to copy " + file.relative + " to mod dir: " + os_error_text(err));
        }
    }
    (void)ops.remove_tree(extracted);
    (void)ops.remove(archive);

    std::vector<ExtractedFile> rows;
    rows.reserve(files.size());
    for (auto& file : files)
        rows.push_back({std::move(file.name), std::move(file.file_type), file.size});
    remove_replaced_files(mods_dir, mod_id, rows, ops);
    return rows;
}

} // namespace vh::mods
