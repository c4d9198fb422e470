#include "mods/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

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
        return std::vector<ExtractedFile>{{std::string(archive_filename), type, size_of(archive)}};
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
    if (auto r = archive::extract(archive, extracted, archive::Format::Zip); !r) {
        if (r.error().stage == archive::Error::Stage::Open) {
            return fail("Failed to open archive: " + r.error().detail);
        }
        return fail("Failed to extract archive: " + r.error().detail);
    }

    std::vector<CollectedFile> files;
    TRY(collect_mod_files(extracted, extracted, files));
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
    return rows;
}

} // namespace vh::mods
