/*
 * Turns a player-given replay name into an existing ".qvr" file inside ~/.vornhold2/game/replays,
 * then into the "~/replays/<id>.qvr" form the game takes. Only the last component of the name is
 * kept, so folders in the name cannot choose another directory. The match id comes from the
 * leading digits of the file's stem.
 */
#include "game/replay_paths.hpp"

#include <sys/stat.h>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace vh::game {
namespace {

// The last component of a path as text: trailing separators and "." components
// are passed over; nothing for an empty name or one ending in "..".
std::optional<std::string> last_component(std::string_view name) {
    std::string_view last;
    bool any = false;
    std::size_t start = 0;
    // Using <= processes the text after the last slash. Once slash equals the size, start passes
    // the end and the loop stops.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        auto part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            last = part;
            any = true;
        }
        start = slash + 1;
    }
    // "a/b/./" gives "b", while "x/.." and "" give nothing.
    if (!any || last == "..") return std::nullopt;
    return std::string(last);
}

// The final extension of a file name, as a path library splits it ("" for ".qvr").
std::string_view extension_of(std::string_view file) {
    auto dot = file.rfind('.');
    // A leading dot is not an extension, so a file named ".qvr" fails the extension test.
    if (dot == std::string_view::npos || dot == 0) return {};
    return file.substr(dot + 1);
}

std::string_view stem_of(std::string_view file) {
    auto dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return file;
    return file.substr(0, dot);
}

} // namespace

Result<std::filesystem::path> get_replay_dir_path() {
    auto home = fs::home_dir();
    if (home.empty()) return fail("Failed to find home directory");
    return home / ".vornhold2" / "game" / "replays";
}

Result<std::filesystem::path> resolve_replay_file(std::string_view name) {
    auto dir = TRY(get_replay_dir_path());
    auto file = last_component(name);
    if (!file || !text::is_valid_utf8(*file) || file->find('\0') != std::string::npos) {
        return fail("Invalid replay filename");
    }
    auto path = dir / *file;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        text::ascii_lower(extension_of(*file)) == "qvr") {
        return path;
    }
    return fail("Replay file not found: " + *file);
}

std::string extract_match_id_from_name(std::string_view stem) {
    std::size_t n = 0;
    // Counting stops at the first non-digit: "0042_final" gives "0042".
    while (n < stem.size() && stem[n] >= '0' && stem[n] <= '9')
        ++n;
    return std::string(stem.substr(0, n));
}

Result<std::string> resolve_replay_launch_path(std::string_view name) {
    auto path = TRY(resolve_replay_file(name));
    std::string file = path.filename().native();
    auto digits = extract_match_id_from_name(stem_of(file));
    const std::string error = "Replay filename must begin with a match ID";
    if (digits.empty()) return fail(error);
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the uint64_t value never overflows. Any id above 2147483647
        // is refused.
        if (value > 2147483647ull) return fail(error);
    }
    // The path is built from the number alone: "0042_final.qvr" becomes "~/replays/42.qvr".
    return "~/replays/" + std::to_string(value) + ".qvr";
}

} // namespace vh::game
