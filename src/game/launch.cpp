#include "game/launch.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

extern char** environ;

namespace vh::game {

GameProcessRegistry GAME_PROCESSES;
std::atomic<int> credential_scrub_delay_ms{5000};

// Through syscall(2): this glibc's <sys/pidfd.h> lacks C linkage for C++.
PidHandle::PidHandle(std::uint32_t pid)
    : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0))) {}

PidHandle::~PidHandle() {
    if (fd_ >= 0) ::close(fd_);
}

int PidHandle::kill() const {
    int rc = fd_ >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0))
                      : ::kill(static_cast<pid_t>(pid_), SIGKILL);
    return rc == 0 ? 0 : errno;
}

bool is_game_running(std::string_view profile) {
    std::lock_guard lock(GAME_PROCESSES.mutex);
    return GAME_PROCESSES.processes && GAME_PROCESSES.processes->contains(profile);
}

Result<> stop_game(std::string_view profile) {
    std::lock_guard lock(GAME_PROCESSES.mutex);
    auto& map = GAME_PROCESSES.processes;
    if (!map) return fail("No game process to stop.");
    auto it = map->find(profile);
    if (it == map->end()) return fail("No game process to stop.");
    GameProcess game = std::move(it->second);
    map->erase(it);
    int err = game.handle ? game.handle->kill() : ESRCH;
    if (err != 0 && err != ESRCH) return fail("Failed to stop the game.\n" + os_error_text(err));
    return {};
}

void forget_game_process(std::string_view profile, std::uint32_t pid) {
    std::lock_guard lock(GAME_PROCESSES.mutex);
    auto& map = GAME_PROCESSES.processes;
    if (!map) return;
    auto it = map->find(profile);
    if (it != map->end() && it->second.pid == pid) map->erase(it);
}

namespace {

bool has_forbidden_char(std::string_view s) {
    return s.find_first_of(std::string_view("\n\r\0\"", 4)) != std::string_view::npos;
}

bool valid_address(std::string_view address) {
    std::string_view host, port;
    if (address.starts_with('[')) {
        auto close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return false;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
        if (host.empty()) return false;
        for (char c : host) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
    } else {
        auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.empty()) return false;
        for (char c : host) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
                return false;
        }
    }
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// Writes the script; a script that will hold credentials is readable by its owner only.
// A named pipe or a link in its place is refused rather than waited on or written through.
Result<> write_script(const stdfs::path& path, std::string_view text, bool secret) {
    auto file = fs::open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, secret ? 0600 : 0666);
    if (!file) return fail(os_error_text(file.error()));
    int fd = file->release();
    int err = 0;
    if (secret && ::fchmod(fd, 0600) != 0) err = errno;
    if (!err) {
        if (auto w = fs::write_all(fd, text); !w) err = w.error().value();
    }
    if (::close(fd) != 0 && !err) err = errno;
    if (err) return fail(os_error_text(err));
    return {};
}

// The biggest script or record read back: far beyond what the launcher writes.
constexpr std::size_t max_read_bytes = 1 << 20;

bool missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory;
}

// A line without its carriage return: the player's editor or the game may have
// given the script Windows line ends.
std::string_view without_cr(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PendingSignIn {
    std::uint64_t id = 0;
    stdfs::path script;
    std::string written;
};

// The scrubs not done yet, and where they are recorded; one lock for both.
struct SignInRegistry {
    std::mutex mutex;
    std::condition_variable scrubbed; // a pending scrub was done or superseded
    std::vector<PendingSignIn> pending;
    std::optional<stdfs::path> record;
    SignInSeal seal;
    std::uint64_t next_id = 1;
};

SignInRegistry& sign_ins() {
    static SignInRegistry registry;
    return registry;
}

// What a record line holds before it is sealed: the script's path and the script as
// written, each in hexadecimal, so that a path of any bytes survives the seal (which
// takes UTF-8 only). An earlier form, "<path>\0<script>", is still read.
constexpr std::string_view record_entry_tag = "2:";

std::string record_entry(const stdfs::path& script, std::string_view written) {
    const auto& path = script.native();
    return std::string(record_entry_tag) + text::hex_lower(path.data(), path.size()) + ":" +
           text::hex_lower(written.data(), written.size());
}

std::optional<std::pair<stdfs::path, std::string>> read_record_entry(std::string_view entry) {
    auto bytes = [](std::string_view hex) -> std::optional<std::string> {
        auto decoded = text::hex_decode(hex);
        if (!decoded) return std::nullopt;
        return std::string(decoded->begin(), decoded->end());
    };
    if (entry.starts_with(record_entry_tag)) {
        entry.remove_prefix(record_entry_tag.size());
        auto colon = entry.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto path = bytes(entry.substr(0, colon));
        auto written = bytes(entry.substr(colon + 1));
        if (!path || !written || path->empty()) return std::nullopt;
        return std::pair{stdfs::path(*path), std::move(*written)};
    }
    auto nul = entry.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return std::pair{stdfs::path(std::string(entry.substr(0, nul))), std::string(entry.substr(nul + 1))};
}

// One sealed record line per pending scrub.
void save_record_locked(SignInRegistry& r) {
    if (!r.record) return;
    if (r.pending.empty()) {
        std::error_code ec;
        stdfs::remove(*r.record, ec);
        return;
    }
    std::string text;
    for (const auto& p : r.pending) {
        std::string entry = record_entry(p.script, p.written);
        if (!r.seal.seal) continue;
        auto sealed = r.seal.seal(entry);
        if (!sealed) continue; // kept in memory: scrubbed at exit all the same
        text += *sealed + "\n";
    }
    if (auto w = fs::write_file_atomic(*r.record, text, 0600); !w) {
        print_stderr_line("[launch] Cannot record the pending sign-in scrub: " + os_error_text(w.error()));
    }
}

void scrub_logged(const stdfs::path& script, std::string_view written) {
    if (auto s = scrub_sign_in_lines(script, written); !s) {
        print_stderr_line("[launch] Cannot scrub the sign-in lines of `" + text::utf8_lossy(script.native()) +
                          "`: " + s.error());
    }
}

// Pending from now until scrubbed; replaces what an earlier launch left for the same script.
std::uint64_t remember_sign_in(const stdfs::path& script, std::string written) {
    auto& r = sign_ins();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.pending, [&](const PendingSignIn& p) { return p.script == script; });
    std::uint64_t id = r.next_id++;
    r.pending.push_back({id, script, std::move(written)});
    save_record_locked(r);
    r.scrubbed.notify_all();
    return id;
}

// Scrubs one launch's lines after `delay`, unless that was done already (the launcher
// is exiting) or a newer launch rewrote the script; the wait ends as soon as it was.
void scrub_sign_in(std::uint64_t id, std::chrono::milliseconds delay = {}) {
    auto& r = sign_ins();
    std::unique_lock lock(r.mutex);
    auto find = [&] {
        return std::find_if(r.pending.begin(), r.pending.end(),
                            [&](const PendingSignIn& p) { return p.id == id; });
    };
    r.scrubbed.wait_for(lock, delay, [&] { return find() == r.pending.end(); });
    auto it = find();
    if (it == r.pending.end()) return;
    scrub_logged(it->script, it->written);
    r.pending.erase(it);
    save_record_locked(r);
}

} // namespace

Result<> scrub_sign_in_lines(const stdfs::path& script, std::string_view written) {
    auto current = fs::read_outside_file(script, max_read_bytes);
    if (!current) {
        if (missing(current.error())) return {};
        return fail(os_error_text(current.error()));
    }
    std::string scrubbed;
    if (*current == written) {
        scrubbed = std::string(script_first_line);
    } else {
        // Changed since the launch: only the launcher's own sign-in lines go. It wrote
        // them as one block, user name, password, "Login": its user name line is the
        // last such line before its password line, its "Login" the first after it
        // (the player may have put lines in between, or copies of its lines elsewhere).
        std::string_view username, password;
        bool login = false;
        for (auto line : split_lines(written)) {
            if (line.starts_with("SetUsername "))
                username = line;
            else if (line.starts_with("SetPassword "))
                password = line;
            else if (line == "Login")
                login = true;
        }
        auto lines = split_lines(*current);
        std::vector<bool> drop(lines.size(), false);
        auto is = [&](std::size_t i, std::string_view wanted) {
            return !wanted.empty() && without_cr(lines[i]) == wanted;
        };
        std::size_t at = lines.size(); // the password line
        for (std::size_t i = 0; i < lines.size() && at == lines.size(); ++i)
            if (is(i, password)) at = i;
        if (at < lines.size()) drop[at] = true;
        for (std::size_t i = at; i-- > 0;) {
            if (is(i, username)) {
                drop[i] = true;
                break;
            }
        }
        for (std::size_t i = at + 1; login && i < lines.size(); ++i) {
            if (is(i, "Login")) {
                drop[i] = true;
                break;
            }
        }
        if (std::find(drop.begin(), drop.end(), true) == drop.end()) return {};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (drop[i]) continue;
            scrubbed += lines[i];
            if (i + 1 < lines.size() || current->ends_with('\n')) scrubbed += '\n';
        }
    }
    if (scrubbed == *current) return {};
    if (auto w = fs::write_file_atomic(script, scrubbed); !w) return fail(os_error_text(w.error()));
    return {};
}

void use_sign_in_record(const stdfs::path& record, SignInSeal seal) {
    auto& r = sign_ins();
    std::lock_guard lock(r.mutex);
    bool again = r.record == record; // a later `init` of this run: the record holds this run's own launches
    r.record = record;
    r.seal = std::move(seal);
    if (again) return;
    fs::remove_stale_temporaries(record);
    if (auto text = fs::read_outside_file(record, max_read_bytes)) {
        for (auto line : split_lines(*text)) {
            if (line.empty()) continue;
            Result<std::string> opened = fail("no seal");
            if (r.seal.open) opened = r.seal.open(line);
            auto entry = opened ? read_record_entry(*opened) : std::nullopt;
            if (!entry) {
                // Sealed under another machine's key, or damaged: which lines are ours is unknown.
                print_stderr_line(
                    "[launch] A recorded sign-in scrub cannot be read; its script is left as it is.");
                continue;
            }
            scrub_logged(entry->first, entry->second);
        }
    } else if (!missing(text.error())) {
        print_stderr_line("[launch] Cannot read the pending sign-in scrubs: " + os_error_text(text.error()));
    }
    save_record_locked(r);
}

void scrub_pending_sign_ins() {
    auto& r = sign_ins();
    std::lock_guard lock(r.mutex);
    for (const auto& p : r.pending)
        scrub_logged(p.script, p.written);
    r.pending.clear();
    save_record_locked(r);
    r.scrubbed.notify_all();
}

std::optional<std::string_view> unusable_credential(const LaunchOptions& o) {
    if (o.replay_filename || !has_credentials(o)) return std::nullopt; // nothing goes into the script
    if (has_forbidden_char(*o.ms_username)) return "username";
    if (has_forbidden_char(*o.ms_password)) return "password";
    return std::nullopt;
}

Result<> check_launch_options(const LaunchOptions& o) {
    if (o.replay_filename) return {}; // a replay launch writes no other option into the script
    if (auto which = unusable_credential(o)) {
        if (*which == "username") {
            return fail(
                "Invalid user name: it must not contain a line break, a NUL character or a double quote.");
        }
        return fail("Invalid password: it must not contain a line break, a NUL character or a double quote.");
    }
    if (o.connect_address && (has_forbidden_char(*o.connect_address) || !valid_address(*o.connect_address))) {
        return fail("Invalid server address `" + text::utf8_lossy(*o.connect_address) +
                    "`: expected a host and a port from 1 to 65535.");
    }
    return {};
}

std::string compose_script(const LaunchOptions& o) {
    std::string s(script_first_line);
    if (o.replay_filename) {
        std::string quoted;
        for (char c : *o.replay_filename) {
            if (c == '"') quoted += '\\';
            quoted += c;
        }
        s += "Sleep 500\nStartReplay \"" + quoted + "\"\n";
        return s;
    }
    if (has_credentials(o)) {
        s += "SetUsername " + *o.ms_username + "\n";
        s += "SetPassword " + *o.ms_password + "\n";
        s += "Login\n";
        if (o.connect_address) s += "Sleep 500\n";
    }
    if (o.connect_address) s += "Connect " + *o.connect_address + "\n";
    return s;
}

Result<> QvAppProfile::launch(std::string profile, OnExit on_exit, LaunchOptions options) {
    auto exe = find_exec(install_dir_);
    auto game_folder = find_game_folder(install_dir_);
    TRY(check_launch_options(options));

    auto script_dir = game_folder / "game";
    std::error_code ec;
    stdfs::create_directories(script_dir, ec);
    if (ec) return fail("Failed to create game/ directory: " + os_error_text(ec));
    auto script = script_dir / "autoexec.cfg";
    bool credentials = has_credentials(options);
    bool secret = credentials && !options.replay_filename;
    auto text = compose_script(options);
    // Recorded before the write: a launcher killed in between still finds it at its next start.
    std::uint64_t sign_in = credentials ? remember_sign_in(script, text) : 0;
    auto scrub_script = [&] {
        if (credentials) scrub_sign_in(sign_in);
    };
    if (auto w = write_script(script, text, secret); !w) {
        scrub_script();
        return fail("Failed to write autoexec.cfg: " + w.error());
    }

    print_stdout_line("Launching game from: " + text::utf8_lossy(exe.native()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, game_folder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions,
                                             3); // nothing of the launcher beyond the standard streams
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string exe_text = exe.native();
    char* argv[] = {exe_text.data(), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        scrub_script();
        return fail("Failed to launch game: " + os_error_text(err));
    }

    auto upid = static_cast<std::uint32_t>(pid);
    auto handle = std::make_shared<PidHandle>(upid);
    {
        std::lock_guard lock(GAME_PROCESSES.mutex);
        if (!GAME_PROCESSES.processes) GAME_PROCESSES.processes.emplace();
        (*GAME_PROCESSES.processes)[profile] = GameProcess{upid, handle};
    }

    try {
        std::thread([sign_in, pid, handle, credentials, on_exit = std::move(on_exit)]() mutable {
            if (credentials)
                scrub_sign_in(sign_in, std::chrono::milliseconds(credential_scrub_delay_ms.load()));
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (on_exit) on_exit(static_cast<std::uint32_t>(pid));
        }).detach();
    } catch (const std::system_error& e) {
        scrub_script();
        forget_game_process(profile, upid);
        return fail(std::string("Failed to watch the game process: ") + e.what());
    }
    return {};
}

} // namespace vh::game
