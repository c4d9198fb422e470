#include "app/launcher_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "app/log_sink.hpp"
#include "core/bounded_fetch.hpp"
#include "core/fs.hpp"
#include "core/json_strict.hpp"
#include "core/minisign.hpp"

namespace vh::app {

int compare_versions(std::string_view a, std::string_view b) {
    // The digits of the next number, without leading zeros, so that numbers of any
    // length compare by value. A "-" or "+" (or anything else that is not a digit)
    // starts a pre-release or build suffix, which is ignored with all that follows.
    auto next = [](std::string_view& s) -> std::string_view {
        std::size_t i = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        std::string_view digits = s.substr(0, i);
        if (i < s.size() && s[i] == '.') {
            s.remove_prefix(i + 1);
        } else {
            s = {};
        }
        while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
        return digits;
    };
    while (!a.empty() || !b.empty()) {
        auto x = next(a), y = next(b);
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

bool self_update_enabled(std::string_view public_key_base64) {
    return public_key_base64.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

void log_self_update_state(std::string_view public_key_base64) {
    if (self_update_enabled(public_key_base64)) return;
    if (auto* log = LogSink::instance()) log->write(LogLevel::Warn, "updater", self_update_off_text);
}

Result<std::optional<LauncherUpdate>> check_launcher_update(const std::string& community_url,
                                                            const std::string& current_version,
                                                            const std::string& public_key_base64) {
    if (!self_update_enabled(public_key_base64)) return std::optional<LauncherUpdate>{};
    http::Request req;
    req.url = community_url + "/api/launcherupdates/latest";
    req.headers = {{"Accept", "application/json"}};
    req.timeout_ms = 30000;
    auto resp = http::fetch_bounded(req, update_reply_max_bytes);
    if (!resp) {
        if (resp.error().stage == http::BoundedFetchError::Stage::Request)
            return fail("Could not reach the update server: " + resp.error().detail);
        return fail("Could not read the update server's answer: " + resp.error().detail);
    }
    if (resp->status == 204) return std::optional<LauncherUpdate>{};
    if (resp->status < 200 || resp->status > 299) {
        return fail("The update server answered HTTP " + std::to_string(resp->status) + ".");
    }
    auto doc = json::Document::parse(resp->body);
    if (!doc) return fail("The update server's answer is not valid JSON: " + doc.error());
    static constexpr std::string_view fields[] = {"version", "notes", "pub_date", "platforms"};
    auto rec = TRY(json::Record::read((*doc)->root(), "UpdateResponse", fields));
    LauncherUpdate u;
    u.version = TRY(TRY(rec.required("version")).as_string());
    if (!u.version.empty() && u.version.front() == 'v') u.version.erase(0, 1);
    if (auto n = rec.optional("notes"); n && n->value().is_string()) u.notes = TRY(n->as_string());
    if (auto n = rec.optional("pub_date"); n && n->value().is_string()) u.pub_date = TRY(n->as_string());
    auto platforms = TRY(rec.required("platforms"));
    const json::Node* platform = nullptr;
    auto entries = platforms.entries();
    for (const auto& [name, node] : entries) {
        if (name == "linux-x86_64") platform = &node;
    }
    if (!platform) return fail("The update has no package for linux-x86_64.");
    static constexpr std::string_view pfields[] = {"url", "signature"};
    auto prec = TRY(json::Record::read(*platform, "Platform", pfields));
    u.url = TRY(TRY(prec.required("url")).as_string());
    auto sig = TRY(TRY(prec.required("signature")).as_string());
    u.signature = TRY(minisign::base64_decode(sig));
    if (compare_versions(u.version, current_version) <= 0) return std::optional<LauncherUpdate>{};
    return std::optional<LauncherUpdate>(std::move(u));
}

Result<> install_launcher_update(const LauncherUpdate& update, const std::filesystem::path& target,
                                 const std::string& public_key_base64, std::uint64_t max_package_bytes) {
    if (!self_update_enabled(public_key_base64)) return fail(std::string(self_update_off_text));
    auto key = minisign::parse_public_key_base64(public_key_base64);
    if (!key) return fail("The updater's public key is invalid: " + key.error());
    std::random_device rd;
    auto temp = target;
    temp += ".update-" + std::to_string(rd());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Could not write the update next to `" + target.string() + "`.");
    struct Cleanup {
        std::filesystem::path path;
        int fd;
        bool keep = false;
        ~Cleanup() {
            if (fd >= 0) ::close(fd);
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{temp, fd};

    http::Client client;
    http::Request req;
    req.url = update.url;
    long status = 0;
    bool write_failed = false, too_large = false;
    std::uint64_t written = 0;
    http::StreamHandler h;
    h.on_head = [&](const http::ResponseHead& head) {
        status = head.status;
        if (head.content_length > 0 && static_cast<std::uint64_t>(head.content_length) > max_package_bytes)
            too_large = true;
        return status >= 200 && status <= 299 && !too_large;
    };
    h.on_data = [&](std::string_view chunk) {
        if (chunk.size() > max_package_bytes - written) {
            too_large = true;
            return false;
        }
        if (!fs::write_all(fd, chunk)) write_failed = true;
        written += chunk.size();
        return !write_failed;
    };
    auto resp = client.stream(req, h);
    if (write_failed) return fail("Could not write the update package.");
    if (too_large) {
        return fail("The update package is larger than " + std::to_string(max_package_bytes) +
                    " bytes, more than a launcher update can be.");
    }
    // No status means no response at all: the transport's own text says why.
    if (status == 0 && !resp) return fail("The update package download failed: " + resp.error().detail);
    if (status < 200 || status > 299) {
        return fail("The update package download failed with HTTP " + std::to_string(status) + ".");
    }
    if (!resp) return fail("The update package download failed: " + resp.error().detail);
    if (::fsync(fd) != 0) return fail("Could not write the update package.");
    ::close(fd);
    cleanup.fd = -1;

    if (auto ok = minisign::verify(*key, update.signature, temp); !ok) {
        return fail("The update package's signature is not valid: " + ok.error());
    }
    if (::chmod(temp.c_str(), 0755) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        return fail("Could not put the update in place of `" + target.string() + "`.");
    }
    cleanup.keep = true;
    return {};
}

std::filesystem::path running_program_path() {
    // Read once: after an update has replaced the file, /proc/self/exe names a deleted file.
    static const std::filesystem::path path = [] {
        if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::filesystem::path(appimage);
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return path;
}

} // namespace vh::app
