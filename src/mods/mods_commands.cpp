/*
 * Registers the mods and maps commands on the command table. Each handler reads its arguments from
 * `Args` by key, calls the matching mods operation with the app state, and turns the result into
 * JSON. Most commands go through `add_sync`, which runs them on a worker and holds the lock of the
 * profile's game folder until the handler returns. `download_mod_file` is added as an async task,
 * and `reveal_mod_folder` and `hash_file` go straight to a worker without that lock. Operations
 * that return a `Notice` pass through `noticed`, which gives the bare answer when nothing is told
 * and otherwise an object carrying the notice lines.
 */
#include "mods/mods_commands.hpp"

#include "mods/enable.hpp"
#include "mods/folders.hpp"
#include "mods/game_files.hpp"
#include "mods/load_order.hpp"
#include "mods/package.hpp"

namespace vh::mods {

using app::Args;
using app::CommandContext;

namespace {

// Every registration here passes this flag except `hash_file`, which passes false.
constexpr bool waits = true; // reads the shared state: held back until the first `init` has finished

// Copies each string into a JSON array in list order; an empty list gives an empty array rather
// than null.
Json strings(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& s : list)
        out.push_back(s);
    return out;
}

// An answer and what the command tells beside it: the answer alone when there is
// nothing to tell, else an object with the answer under `key` (none for a command
// that answers nothing), the English text under "notice" (also what the log keeps)
// and under "notices" each line as the page words it in its own language: its kind
// and the names it is about (a line without a kind is shown in English).
Json noticed(Json value, Notice notice, const char* key = nullptr) {
    // With nothing to tell, the answer keeps its plain shape. With a notice and no key, the value
    // is dropped: `noticed(nullptr, n)` yields only `{"notice": ..., "notices": [...]}`.
    if (notice.empty()) return value;
    tell_strays(notice);
    Json out = Json::object();
    if (key) out[key] = std::move(value);
    out["notice"] = notice.text();
    Json lines = Json::array();
    // Empty fields are left out of each item rather than written as empty strings; `text` is
    // always written.
    for (const auto& line : notice.lines) {
        Json item = Json::object();
        if (!line.kind.empty()) item["kind"] = line.kind;
        if (!line.name.empty()) item["name"] = line.name;
        if (!line.as.empty()) item["as"] = line.as;
        if (!line.folder.empty()) item["folder"] = line.folder;
        item["text"] = line.text;
        lines.push_back(std::move(item));
    }
    out["notices"] = std::move(lines);
    return out;
}

// The answer is a JSON array of the strings, bare when there is no notice, else under `key`. For
// example, `enable_mod`'s list goes under "replaced".
template <class T> Json noticed_strings(const Noticed<T>& answer, const char* key) {
    return noticed(strings(answer.value), answer.notice, key);
}

// The manifest argument, read by the same rules as "mods.json".
Result<ModManifest> manifest_arg(const Args& a, std::string_view command) {
    // A null pointer means the key is absent. The error names the command, e.g. "command
    // save_mod_manifest missing required key manifest".
    const Json* value = a.find("manifest");
    if (!value) {
        return fail(
            a.error("manifest", "command " + std::string(command) + " missing required key manifest"));
    }
    // A manifest that does not parse is reported against the `manifest` key with the parser's own
    // message.
    auto manifest = mod_manifest_from_json(*value);
    if (!manifest) return fail(a.error("manifest", manifest.error()));
    return manifest;
}

// Every mods command runs on a worker, never holding up the window, and holds the
// lock of its profile's game folder for its whole run: two of them never move the
// same files at once, whatever the page sends.
void add_sync(app::CommandTable& table, std::string name,
              std::function<Result<Json>(CommandContext&, const Args&)> handler) {
    table.add_sync_on_worker(
        std::move(name),
        [handler = std::move(handler)](CommandContext& ctx, const Args& a) -> Result<Json> {
            // The profile is read here only to choose the lock; the handler reads it again itself.
            // A missing profile fails before any lock is taken.
            auto profile = TRY(a.required<std::string>("profile"));
            // The guard lives until the handler returns, so the lock covers the operation and the
            // building of its JSON answer.
            auto guard = lock_game_folder(ctx.state, profile);
            return handler(ctx, a);
        },
        waits);
}

} // namespace

void register_mods_commands(app::CommandTable& table) {
    // Added as an async task rather than through `add_sync`, so no game-folder lock is taken for
    // it. `ctx.host` is handed to the download along with the state.
    table.add_async(
        "download_mod_file",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto profile = TRY(a.required<std::string>("profile"));
            auto mod_id = TRY(a.required<std::string>("modId"));
            auto url = TRY(a.required<std::string>("url"));
            auto filename = TRY(a.required<std::string>("filename"));
            return TRY(download_mod_file(ctx.state, &ctx.host, profile, mod_id, url, filename));
        },
        waits);

    add_sync(table, "get_mods_dir", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        return TRY(get_mods_dir(ctx.state, profile));
    });
    add_sync(table, "get_mod_folder_path", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        return TRY(get_mod_folder_path(ctx.state, profile, mod_id));
    });
    add_sync(table, "get_game_folder_path", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        return TRY(get_game_folder_path(ctx.state, profile));
    });
    // Asking the desktop may take seconds: answered from a worker, so the window keeps running.
    table.add_sync_on_worker(
        "reveal_mod_folder",
        [](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto profile = TRY(a.required<std::string>("profile"));
            // Unlike the other commands, `modId` is optional here, and `reveal_mod_folder`
            // receives it as given, present or absent.
            auto mod_id = TRY(a.optional<std::string>("modId"));
            TRY(reveal_mod_folder(ctx.state, profile, mod_id));
            // The page receives JSON null once the reveal call succeeds.
            return nullptr;
        },
        waits);
    add_sync(table, "load_mod_manifest", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        // The manifest is returned converted by `to_json`; `save_mod_manifest` below reads it back
        // through `manifest_arg`.
        return to_json(TRY(load_mod_manifest(ctx.state, profile)));
    });
    add_sync(table, "save_mod_manifest", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto manifest = TRY(manifest_arg(a, "save_mod_manifest"));
        TRY(save_mod_manifest(ctx.state, profile, manifest));
        return nullptr;
    });

    add_sync(table, "reorder_mod", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto old_order = TRY(a.required<std::uint32_t>("oldLoadOrder"));
        auto new_order = TRY(a.required<std::uint32_t>("newLoadOrder"));
        // With nothing told, the answer is JSON null; otherwise it is an object holding only the
        // notice fields.
        return noticed(nullptr, TRY(reorder_mod(ctx.state, profile, mod_id, old_order, new_order)));
    });
    add_sync(table, "restore_mod_filenames", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto order = TRY(a.required<std::uint32_t>("loadOrder"));
        return noticed(nullptr, TRY(restore_mod_filenames(ctx.state, profile, mod_id, order)));
    });

    add_sync(table, "enable_mod", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto order = TRY(a.required<std::uint32_t>("loadOrder"));
        // `filenames` is optional and is passed to `enable_mod` whether or not it was sent.
        auto filenames = TRY(a.optional<std::vector<std::string>>("filenames"));
        // The names `enable_mod` reports go under "replaced" only when there is a notice;
        // otherwise they are the bare answer.
        return noticed_strings(TRY(enable_mod(ctx.state, profile, mod_id, order, filenames)), "replaced");
    });
    add_sync(table, "disable_mod", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        return noticed(nullptr, TRY(disable_mod(ctx.state, profile, mod_id)));
    });
    add_sync(table, "enable_mod_file", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto filename = TRY(a.required<std::string>("filename"));
        auto order = TRY(a.required<std::uint32_t>("loadOrder"));
        return noticed_strings(TRY(enable_mod_file(ctx.state, profile, mod_id, filename, order)), "replaced");
    });
    add_sync(table, "disable_mod_file", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto filename = TRY(a.required<std::string>("filename"));
        return noticed(nullptr, TRY(disable_mod_file(ctx.state, profile, mod_id, filename)));
    });

    using MapOp = Result<Notice> (*)(const app::State&, std::string_view, std::string_view, const FileOps&);
    // The five operations below share one signature, so one adapter registers them all.
    // `system_file_ops()` is passed explicitly because a call through a function pointer cannot
    // use the header's default argument.
    auto profile_and_mod = [&table](std::string name, MapOp op) {
        add_sync(table, std::move(name), [op](CommandContext& ctx, const Args& a) -> Result<Json> {
            auto profile = TRY(a.required<std::string>("profile"));
            auto mod_id = TRY(a.required<std::string>("modId"));
            return noticed(nullptr, TRY(op(ctx.state, profile, mod_id, system_file_ops())));
        });
    };
    profile_and_mod("enable_map", &enable_map);
    profile_and_mod("disable_map", &disable_map);
    profile_and_mod("uninstall_map", &uninstall_map);
    profile_and_mod("uninstall_mod", &uninstall_mod);
    profile_and_mod("delete_mod_files", &delete_mod_files);

    add_sync(table, "extract_mod_package", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto archive = TRY(a.required<std::string>("archiveFilename"));
        return to_json(TRY(extract_mod_package(ctx.state, profile, mod_id, archive)));
    });

    add_sync(table, "commit_mod_package", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        TRY(commit_mod_package(ctx.state, profile, mod_id));
        return nullptr;
    });
    add_sync(table, "discard_mod_package", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        TRY(discard_mod_package(ctx.state, profile, mod_id));
        return nullptr;
    });

    add_sync(table, "scan_game_mods", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        return to_json(TRY(scan_game_mods(ctx.state, profile)));
    });
    add_sync(table, "detect_unknown_mods", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        return to_json(TRY(detect_unknown_mods(ctx.state, profile)));
    });
    add_sync(table, "import_mod_files", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto filenames = TRY(a.required<std::vector<std::string>>("filenames"));
        // A failed import ends the command here; otherwise the files are converted by `to_json`.
        auto imported = TRY(import_mod_files(ctx.state, profile, mod_id, filenames));
        // The imported files go under "files" when there is a notice, else they are the whole
        // answer.
        return noticed(to_json(imported.value), imported.notice, "files");
    });
    add_sync(table, "read_mod_file_content", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto filename = TRY(a.required<std::string>("filename"));
        return TRY(read_mod_file_content(ctx.state, profile, mod_id, filename));
    });
    add_sync(table, "write_mod_file_content", [](CommandContext& ctx, const Args& a) -> Result<Json> {
        auto profile = TRY(a.required<std::string>("profile"));
        auto mod_id = TRY(a.required<std::string>("modId"));
        auto filename = TRY(a.required<std::string>("filename"));
        auto content = TRY(a.required<std::string>("content"));
        // `loadOrder` and `isEnabled` are required even though only the file's content is written;
        // both are passed on to `write_mod_file_content`.
        auto order = TRY(a.required<std::uint32_t>("loadOrder"));
        auto enabled = TRY(a.required<bool>("isEnabled"));
        auto written =
            TRY(write_mod_file_content(ctx.state, profile, mod_id, filename, content, order, enabled));
        // The written file's value is the bare answer without a notice, else it sits under "hash".
        return noticed(std::move(written.value), written.notice, "hash");
    });
    // Takes no profile and touches no mod folder: no lock, only the worker.
    table.add_sync_on_worker(
        "hash_file",
        [](CommandContext&, const Args& a) -> Result<Json> {
            auto path = TRY(a.required<std::string>("path"));
            // `path` is handed to `hash_file` exactly as the page sent it.
            return TRY(hash_file(path));
        },
        /*waits_for_init=*/false);
}

} // namespace vh::mods
