#include "game/manifest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/json_strict.hpp"

namespace vh::game {
namespace {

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
    // Non-blocking, so that opening a FIFO returns at once; it is then refused unread.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) return {State::Missing, std::nullopt};
        bool regular = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return {regular ? State::NotTheGames : State::NotRegular, std::nullopt}; // unreadable, or a socket
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {State::NotTheGames, std::nullopt};
    if (!S_ISREG(st.st_mode)) return {State::NotRegular, std::nullopt};
    if (static_cast<std::uint64_t>(st.st_size) > manifest_max_bytes)
        return {State::NotTheGames, std::nullopt};
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {State::NotTheGames, std::nullopt};
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > manifest_max_bytes)
            return {State::NotTheGames, std::nullopt};
        text.append(buf, static_cast<std::size_t>(n));
    }
    auto manifest = parse_manifest(std::move(text));
    if (!manifest) return {State::NotTheGames, std::nullopt};
    return {State::Valid, std::move(*manifest)};
}

} // namespace vh::game
