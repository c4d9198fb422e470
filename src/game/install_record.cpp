/*
 * Keeps, for each install folder, a JSON file in a records folder listing the relative files and
 * folders the launcher placed there. `load` names the file from a hash of the normalized folder
 * path, reads it, checks that the stored folder matches, keeps only safe relative paths, then
 * prunes entries no longer on disk. Callers add entries while unpacking, using
 * `add_missing_parents` before creating a path. `save` writes the sets back atomically, or deletes
 * the file when both are empty. With an empty records folder, `file_` stays empty, so
 * `add_missing_parents` and `save` do nothing.
 */
#include "game/install_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"

namespace vh::game {
namespace {

namespace stdfs = std::filesystem;

// A record is a list of paths; anything this large is not one of ours.
constexpr std::size_t record_max_bytes = 64u << 20;

// Trailing slashes are stripped so that "/games/x/" and "/games/x" give the same key, while "/"
// keeps its single character.
std::string folder_key(const stdfs::path& install_dir) {
    std::string key = install_dir.lexically_normal().native();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

void read_paths(const nlohmann::json& doc, const char* name, std::set<std::string>& into) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_array()) return;
    for (const auto& entry : *it) {
        if (!entry.is_string()) continue;
        auto rel = entry.get<std::string>();
        // Non-string entries and paths that `fs::is_safe_relative_path` rejects are skipped
        // silently; the rest of the record still loads.
        if (fs::is_safe_relative_path(rel)) into.insert(std::move(rel));
    }
}

} // namespace

InstallRecord InstallRecord::load(const stdfs::path& records_dir, const stdfs::path& install_dir) {
    InstallRecord record;
    if (records_dir.empty()) return record;
    auto key = folder_key(install_dir);
    record.install_dir_ = install_dir;
    // The name uses 16 hex digits of the hash, so the stored "folder" is compared below to reject
    // a file written for another folder.
    record.file_ = records_dir / (hash::sha256_hex(key).substr(0, 16) + ".json");
    auto text = fs::read_outside_file(record.file_, record_max_bytes);
    if (!text) return record;
    auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return record;
    auto folder = doc.find("folder");
    // A mismatch still leaves `file_` set with empty sets, so a later save replaces that file.
    if (folder == doc.end() || !folder->is_string() || folder->get<std::string>() != key) return record;
    read_paths(doc, "files", record.files_);
    read_paths(doc, "folders", record.folders_);
    record.present_ = true;
    // An install killed before unpacking everything recorded more than it wrote.
    record.prune();
    return record;
}

void InstallRecord::add_missing_parents(std::string_view rel) {
    if (file_.empty()) return;
    std::string prefix;
    // For "a/b/c.txt" this checks "a" then "a/b"; the last component is never added, and any lstat
    // failure counts as missing.
    for (std::size_t slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1)) {
        prefix = std::string(rel.substr(0, slash));
        struct stat st {};
        if (::lstat((install_dir_ / prefix).c_str(), &st) != 0) folders_.insert(prefix);
    }
}

void InstallRecord::prune() {
    std::erase_if(files_, [&](const std::string& rel) {
        struct stat st {};
        // lstat does not follow links, so a recorded link whose target is gone is kept.
        return ::lstat((install_dir_ / rel).c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    });
    std::erase_if(folders_, [&](const std::string& rel) {
        struct stat st {};
        return ::lstat((install_dir_ / rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    });
}

Result<> InstallRecord::save() const {
    if (file_.empty()) return {};
    if (files_.empty() && folders_.empty()) {
        ::unlink(file_.c_str());
        return {};
    }
    auto failure = [&](const std::error_code& ec) {
        return fail(enrich_io_error(
            "Failed to record the game's files in `" + text::utf8_lossy(file_.native()) + "`.", ec));
    };
    std::error_code ec;
    stdfs::create_directories(file_.parent_path(), ec);
    if (ec) return failure(ec);
    // Sets give sorted arrays, and ordered_json keeps the key order as written.
    nlohmann::ordered_json doc = {{"folder", folder_key(install_dir_)},
                                  {"files", std::vector<std::string>(files_.begin(), files_.end())},
                                  {"folders", std::vector<std::string>(folders_.begin(), folders_.end())}};
    // A name that is not UTF-8 is stored mangled: it then matches nothing, and its
    // file is left in place rather than mistaken for another.
    auto text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto w = fs::write_file_atomic(file_, text); !w) return failure(w.error());
    return {};
}

} // namespace vh::game
