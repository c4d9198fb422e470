/*
 * Converts the launcher settings to and from JSON and implements the state's helpers for files,
 * folders and synchronisation. Writing builds the JSON text by hand, so that key order follows
 * field order. Reading goes through the strict JSON reader as a record with the four known field
 * names. The InnerState methods save settings through an atomic file and create the download
 * folder. State adds a count of temp-folder leases and a one-shot gate that callers wait on until
 * it is opened.
 */
#include "app/state.hpp"

#include <system_error>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json_strict.hpp"
#include "core/text.hpp"

namespace vh::app {
namespace {

std::string json_string(std::string_view s) {
    // The replace handler substitutes invalid UTF-8 instead of throwing, so a bad path or key
    // never makes the dump fail.
    return json::Json(std::string(s)).dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

// std::map iterates in sorted key order, so equal maps always produce identical text.
std::string json_map(const std::map<std::string, std::string>& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first) out += ',';
        first = false;
        out += json_string(k) + ":" + json_string(v);
    }
    return out + "}";
}

Result<std::map<std::string, std::string>> read_string_map(const json::Node& node) {
    if (!node.is_object()) return fail(node.error_here(json::invalid_type(node.value(), "a map")));
    std::map<std::string, std::string> out;
    // A single non-string value fails the whole map.
    for (const auto& [key, value] : node.entries()) out[key] = TRY(value.as_string());
    return out;
}

} // namespace

std::string settings_to_json(const Settings& s) {
    return "{\"download_location\":" + json_string(s.download_location) +
           ",\"initialized\":" + (s.initialized ? "true" : "false") +
           ",\"profile_locations\":" + json_map(s.profile_locations) +
           ",\"profile_versions\":" + json_map(s.profile_versions) + "}";
}

Result<Settings> settings_from_json(std::string text) {
    auto doc = TRY(json::Document::parse(std::move(text)));
    static constexpr std::string_view fields[] = {"download_location", "initialized", "profile_locations",
                                                  "profile_versions"};
    auto root = doc->root();
    // This is checked before Record::read, so that a non-object root gets an error naming struct
    // Settings.
    if (!root.is_object()) return fail(root.error_here(json::invalid_type(root.value(), "struct Settings")));
    auto rec = TRY(json::Record::read(root, "Settings", fields));
    Settings s;
    s.download_location = TRY(TRY(rec.required("download_location")).as_string());
    s.initialized = TRY(TRY(rec.required("initialized")).as_bool());
    // Both maps are optional and stay empty when absent.
    if (auto n = rec.optional("profile_locations")) s.profile_locations = TRY(read_string_map(*n));
    if (auto n = rec.optional("profile_versions")) s.profile_versions = TRY(read_string_map(*n));
    return s;
}

Result<> InnerState::save_settings_file() {
    auto file = fs::AtomicFile::create(settings_path());
    if (!file) return fail("Failed to create settings file.\n" + os_error_detail(file.error()));
    if (auto w = file->write(settings_to_json(settings)); !w) {
        return fail("Failed to write to settings file.\n" + os_error_detail(w.error()));
    }
    if (auto c = file->commit(); !c) return fail("Failed to write to settings file.\n" + os_error_detail(c.error()));
    return {};
}

Result<> InnerState::create_new_settings_file() {
    settings = Settings{};
    settings.download_location = text::utf8_lossy(default_download_location.native());
    return save_settings_file();
}

Result<> InnerState::set_download_locations() {
    active_download_location = settings.download_location;
    std::error_code ec;
    // create_directories reports through ec instead of throwing. An error still counts as success
    // when the path is a folder afterwards.
    stdfs::create_directories(active_download_location, ec);
    if (ec && !stdfs::is_directory(active_download_location)) {
        return fail("Failed to create Vornhold 2 directory.\n" + os_error_detail(ec));
    }
    return {};
}

std::shared_ptr<void> State::lease_temp() const {
    auto users = temp_users_;
    {
        std::lock_guard lock(users->mutex);
        ++users->count;
    }
    // The lease keeps the count alive: a profile may outlive the state that made it.
    return std::shared_ptr<void>(users.get(), [users](void*) {
        std::lock_guard lock(users->mutex);
        --users->count;
    });
}

bool State::unless_temp_in_use(const std::function<void()>& take) {
    std::lock_guard lock(temp_users_->mutex);
    // lease_temp takes this same mutex to raise the count, so no lease can begin between this
    // check and the end of take.
    if (temp_users_->count > 0) return false;
    take();
    return true;
}

void State::open_init_gate() {
    {
        std::lock_guard lock(gate_mutex_);
        // The flag is set under gate_mutex_ so that a waiter cannot test it, miss the change and
        // then sleep through the notify.
        init_done_ = true;
    }
    gate_cv_.notify_all();
}

void State::wait_for_init_gate() const {
    std::unique_lock lock(gate_mutex_);
    // The predicate makes the wait return at once if the gate is already open, and it absorbs
    // spurious wakeups.
    gate_cv_.wait(lock, [&] { return init_done_.load(); });
}

} // namespace vh::app
