/*
 * Turns the game's manifest JSON into a Manifest, and sorts a folder's own "manifest.json" into
 * one of four states. parse_manifest reads the root record's version and its files map, reads each
 * entry's sha256 and size, and refuses the whole manifest at the first unsafe path.
 * read_local_manifest reads the file within manifest_max_bytes, uses lstat and stat to explain a
 * failed read, and then parses what it read.
 */
#include "game/manifest.hpp"

#include <sys/stat.h>

#include "core/fs.hpp"
#include "core/json_strict.hpp"

namespace vh::game {
namespace {

// Turns control characters into '?' so a quoted path cannot break the error message; "a\nb"
// becomes "a?b".
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s)
        out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    return out;
}

Result<ManifestFile> read_file_entry(const json::Node& node) {
    static constexpr std::string_view fields[] = {"sha256", "size"};
    auto rec = TRY(json::Record::read(node, "ManifestFile", fields));
    ManifestFile f;
    f.sha256 = TRY(TRY(rec.required("sha256")).as_string());
    f.size = TRY(TRY(rec.required("size")).as_u64());
    return f;
}

} // namespace

Result<Manifest> parse_manifest(std::string text) {
    auto doc = TRY(json::Document::parse(std::move(text)));
    static constexpr std::string_view fields[] = {"version", "files"};
    auto rec = TRY(json::Record::read(doc->root(), "Manifest", fields));
    Manifest m;
    m.version = TRY(TRY(rec.required("version")).as_string());
    auto files = TRY(rec.required("files"));
    if (!files.is_object()) return fail(files.error_here(json::invalid_type(files.value(), "a map")));
    for (const auto& [path, entry] : files.entries()) {
        // The entry is checked before its path, so a malformed entry reports its own error first.
        auto file = TRY(read_file_entry(entry));
        if (!fs::is_safe_relative_path(path, /*also_backslash=*/true)) {
            return fail(entry.error_here("unsafe file path `" + printable(path) + "`"));
        }
        m.files.emplace_back(path, std::move(file));
    }
    return m;
}

LocalManifest read_local_manifest(const std::filesystem::path& file) {
    using State = LocalManifest::State;
    auto text = fs::read_outside_file(file, manifest_max_bytes);
    if (!text) {
        struct stat st {};
        // When even lstat fails, the file counts as Missing.
        if (::lstat(file.c_str(), &st) != 0) return {State::Missing, std::nullopt};
        // Too large or unreadable: a file, but not the game's; anything else is no regular file.
        bool regular = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return {regular ? State::NotTheGames : State::NotRegular, std::nullopt};
    }
    auto manifest = parse_manifest(std::move(*text));
    // A parse failure here is a state, not an error.
    if (!manifest) return {State::NotTheGames, std::nullopt};
    return {State::Valid, std::move(*manifest)};
}

} // namespace vh::game
