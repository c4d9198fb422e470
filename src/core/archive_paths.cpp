#include "core/archive_paths.hpp"
#include "core/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vh::archive::paths {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "a/./b/" -> "a/b"; nothing for absolute paths or ".." components. An entry that
// names the destination itself ("./") normalises to "".
std::optional<std::string> normalise_entry_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (auto part : components(path)) {
        if (part == "..") return std::nullopt;
        if (part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

namespace {

std::optional<std::string> read_link(const std::string& path, const struct stat& st) {
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return std::nullopt;
    link.resize(static_cast<std::size_t>(n));
    return link;
}

} // namespace

// Follows `target` from the folder `at` (names below the destination, which is the
// working folder) as the kernel would, through the links already unpacked, and
// answers whether it stays inside. An absolute target, a ".." above the destination
// or more than 40 links (a loop) does not. Missing names count as plain folders.
bool stays_inside(std::vector<std::string>& at, std::string_view target, int& links_left) {
    if (target.empty() || target.front() == '/') return false;
    for (auto part : components(target)) {
        if (part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.emplace_back(part);
        auto here = text::join(at, "/");
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (--links_left < 0) return false;
        auto link = read_link(here, st);
        if (!link) return false;
        at.pop_back();
        if (!stays_inside(at, *link, links_left)) return false;
    }
    return true;
}

// Whether the symbolic link `target`, placed at `path`, leads somewhere inside.
bool link_stays_inside(std::string_view path, std::string_view target) {
    auto parts = components(path);
    std::vector<std::string> at(parts.begin(), parts.end());
    if (!at.empty()) at.pop_back();
    int links_left = 40;
    return stays_inside(at, target, links_left);
}

// The target of `path` when it is a symbolic link on disk that leads out; nothing otherwise.
std::optional<std::string> leading_out(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::vector<std::string> at;
    int links_left = 40;
    if (stays_inside(at, path, links_left)) return std::nullopt;
    return read_link(path, st).value_or("");
}

} // namespace vh::archive::paths
