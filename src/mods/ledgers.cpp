#include "mods/ledgers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "app/command_table.hpp"
#include "core/error.hpp"
#include "game/profile.hpp"
#include "game/untold.hpp"
#include "mods/folders.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"

namespace vh::mods {
namespace {

// The folder of the game a ledger path is in: "maps" for its maps folder, else "".
std::string dir_of(std::string_view rel) {
    return rel.starts_with("game/maps/") ? "maps" : "";
}

// The ledger's acts, as the gate knows them.
ledger::Faults faults_for(const FileOps& ops, const stdfs::path& root) {
    if (&ops == &system_file_ops()) return {};
    return [&ops, root](std::string_view act, std::string_view rel) -> std::error_code {
        auto path = root / std::string(rel);
        if (act == "place") return ops.gate(FileOps::Op::Copy, path);
        if (act == "set aside" || act == "rename") return ops.gate(FileOps::Op::Rename, path);
        if (act == "remove") return ops.gate(FileOps::Op::Remove, path);
        if (act == "put back") return ops.gate(FileOps::Op::PutBack, path);
        return {};
    };
}

// The file at `path` is still the one `id` describes (the same inode, born at the same time).
bool same_file(const stdfs::path& path, const ledger::Identity& id) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) return false;
    if (sx.stx_ino != id.ino) return false;
    if (!(sx.stx_mask & STATX_BTIME) || id.btime_ns == 0) return true;
    return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec ==
           id.btime_ns;
}

// Copies of mods that are gone (deleted by hand, or another file stands at their name)
// stand for nothing: the ledger forgets them, so that neither a later command nor a
// folder made again takes a file there for theirs, and what waited for them comes
// back. A file the player put in a copy's place stays theirs, and what the copy had
// replaced comes back beside it under a name the answer states.
Result<Notice> forget_gone_copies(ledger::Ledger& ledger, const stdfs::path& install) {
    std::vector<ledger::Entry> gone;
    for (const auto* e : ledger.entries()) {
        if (e->origin != ledger::Origin::Mod || !e->home.starts_with("game/")) continue;
        if (!same_file(install / e->path, e->id)) gone.push_back(*e);
    }
    if (gone.empty()) return Notice{};
    Notice told;
    auto tx = ledger.begin("forget_gone_copies");
    for (const auto& e : gone) {
        tx.release(e.path);
        if (!e.waiting() && entry_exists(install / e.path))
            told.lines.push_back(
                left_text(leaf_name(e.path), e.home.starts_with("game/maps/") ? "maps" : ""));
    }
    for (const auto& e : gone)
        tx.put_back(e.home);
    auto report = tx.commit();
    if (!report) return fail(report.error().text);
    // A file that cannot come back yet waits, and the next command tries again. The
    // command that found it fails before it does anything of its own, in words the
    // page cannot take for one of its own acts.
    auto failed = std::move(report->failed);
    report->failed.clear();
    auto answer = report_answer(
        *report, "", [](const std::string& rel) { return leaf_name(rel); }, std::move(told));
    if (failed.empty()) return answer;
    auto lines = answer->texts();
    for (const auto& f : failed) {
        lines.push_back(
            f.text.starts_with("Failed to put back")
                ? "The file that '" + leaf_name(f.path) +
                      "' replaced cannot come back yet: the file is locked by another process.\nClose "
                      "the game and try again.\n" +
                      os_error_text(f.error)
                : f.text);
    }
    return fail(joined(lines));
}

Result<ledger::Ledger> opened(ledger::Outcome<ledger::Ledger> l, const FileOps& ops,
                              const stdfs::path& root) {
    if (!l) return fail(l.error().text);
    l->set_faults(faults_for(ops, root));
    return std::move(*l);
}

} // namespace

std::string game_rel(std::string_view dir) {
    return dir.empty() ? "game" : "game/" + std::string(dir);
}

std::string game_rel(std::string_view dir, std::string_view name) {
    return game_rel(dir) + "/" + std::string(name);
}

std::string leaf_name(std::string_view rel) {
    auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

Result<std::shared_ptr<ledger::Ledger>> open_game_ledger(const app::InnerState& state,
                                                         const stdfs::path& game, bool create,
                                                         const FileOps& ops, Notice& told) {
    auto install = game.parent_path();
    struct stat st {};
    if (!create && ::stat(install.c_str(), &st) != 0) return std::shared_ptr<ledger::Ledger>{};
    auto l = ledger::Ledger::open(state.launcher_dir, install,
                                  create ? ledger::Ledger::Missing::Create : ledger::Ledger::Missing::Fail);
    if (!l && ::stat(install.c_str(), &st) != 0) {
        if (create) return fail(enrich_io_error("Failed to create game folder.", l.error().error));
        return std::shared_ptr<ledger::Ledger>{};
    }
    auto ledger = std::make_shared<ledger::Ledger>(TRY(opened(std::move(l), ops, install)));
    // Hidden files no line explains, in the folders the mods commands copy into, that
    // no answer has told yet.
    auto strays = ledger->reveal_strays({game_rel(""), game_rel("maps")});
    for (const auto& stray : strays)
        told.lines.push_back(stray_text(stray));
    if (!strays.empty() && app::answering()) told.ledger = ledger;
    // What settling a killed command's work brought back under another name.
    for (const auto& [home, shown] : ledger->settled().restored_as)
        if (home.starts_with("game/"))
            told.lines.push_back(back_as_text(leaf_name(home), leaf_name(shown), dir_of(home)));
    told.add(TRY(forget_gone_copies(*ledger, install)));
    return ledger;
}

void tell_strays(Notice& notice) {
    if (!notice.ledger) return;
    std::vector<std::string> told;
    for (auto& line : notice.lines) {
        if (line.kind != "stray" && line.kind != "strayTaken") continue;
        const std::string dir = line.folder == "maps" ? "maps" : "";
        auto path = game_rel(dir, line.as), home = game_rel(dir, line.name);
        line = stray_text({path, home, false, notice.ledger->taken(home)});
        told.push_back(std::move(path));
    }
    game::tell_once_answered(std::move(notice.ledger), std::move(told));
}

Result<ledger::Ledger> open_mods_ledger(const app::InnerState& state, const stdfs::path& mods_dir,
                                        const FileOps& ops) {
    auto ledger = TRY(opened(ledger::Ledger::open(state.launcher_dir, mods_dir), ops, mods_dir));
    // The journal keeps no files between commands: one still named is an old file a
    // command was to remove and could not. It goes now.
    std::vector<std::string> left;
    for (const auto* e : ledger.entries())
        if (e->launchers()) left.push_back(e->path);
    if (!left.empty()) {
        auto tx = ledger.begin("remove_left_files");
        for (const auto& path : left)
            tx.remove(path);
        (void)tx.commit();
    }
    return ledger;
}

Result<> settle_mod_folders(const app::InnerState& state, const stdfs::path& mods_dir) {
    TRY(open_mods_ledger(state, mods_dir, system_file_ops()));
    return {};
}

std::vector<ledger::Entry> copies_of(const ledger::Ledger& ledger, std::string_view profile,
                                     std::string_view mod_id, std::string_view dir,
                                     const std::optional<std::string>& only) {
    auto folder = game_rel(dir) + "/";
    std::optional<std::string> wanted;
    if (only) wanted = lower(*only);
    std::vector<ledger::Entry> out;
    for (const auto* e : ledger.entries()) {
        if (e->origin != ledger::Origin::Mod || e->profile != profile || e->mod != mod_id) continue;
        if (!e->home.starts_with(folder) || e->home.find('/', folder.size()) != std::string::npos) continue;
        if (wanted && lower(e->source) != *wanted) continue;
        out.push_back(*e);
    }
    return out;
}

namespace {
std::string folder_of(std::string_view dir) {
    return dir.empty() ? "game" : "maps";
}
} // namespace

bool under_own_copy(ledger::Ledger& ledger, const ledger::Entry& copy) {
    const auto* top = copy.waiting() ? ledger.at(copy.home) : nullptr;
    return top && top->origin == ledger::Origin::Mod && top->profile == copy.profile &&
           top->mod == copy.mod && ledger.launchers(copy.path);
}

void hand_over(ledger::Ledger& ledger, ledger::Tx& tx, const std::vector<ledger::Entry>& copies,
               Notice& told) {
    for (const auto& copy : copies) {
        if (under_own_copy(ledger, copy)) {
            tx.remove(copy.path);
            continue;
        }
        // Whether it stays hidden for now: only a launcher's file on its name keeps it waiting.
        bool waits = copy.waiting() && ledger.launchers(copy.home);
        tx.release(copy.path);
        tx.put_back(copy.home);
        if (waits)
            told.lines.push_back(
                waits_text(leaf_name(copy.home), copy.home.starts_with("game/maps/") ? "maps" : ""));
    }
}

NoticeLine left_text(std::string_view name, std::string_view dir) {
    return {"'" + std::string(name) + "' was left in the " + folder_of(dir) +
                " folder: it is no longer the copy the mod put there.",
            "left", std::string(name), "", folder_of(dir)};
}

NoticeLine stray_text(const ledger::Ledger::Stray& stray) {
    // The ledger read the name it stood for from the hidden name already.
    auto leaf = leaf_name(stray.path);
    auto name = leaf_name(stray.home);
    auto folder = folder_of(dir_of(stray.path));
    auto text =
        "'" + leaf + "' in the " + folder + " folder may be your '" + name +
        "', set aside to make room for another file: the launcher has no record of it, so it was left "
        "as it is. ";
    if (stray.taken)
        return {text + "'" + name +
                    "' is taken by another file now: move that file elsewhere first if you want yours back.",
                "strayTaken", name, leaf, folder};
    return {text + "Rename it to '" + name + "' if you want it back.", "stray", name, leaf, folder};
}

NoticeLine back_as_text(std::string_view name, std::string_view shown_as, std::string_view dir) {
    return {"The file that '" + std::string(name) + "' replaced is back as '" + std::string(shown_as) + "'.",
            "backAs", std::string(name), std::string(shown_as), folder_of(dir)};
}

NoticeLine not_imported_text(std::string_view name) {
    return {"'" + std::string(name) +
                "' was not imported and stays in the game folder: the file is locked by another process. "
                "Close the game and import it again.",
            "notImported", std::string(name), "", "game"};
}

NoticeLine waits_text(std::string_view name, std::string_view dir) {
    return {"Your '" + std::string(name) + "' waits under another mod's copy of it and comes back to the " +
                folder_of(dir) + " folder when that mod is switched off or removed.",
            "waits", std::string(name), "", folder_of(dir)};
}

std::vector<std::string> Notice::texts() const {
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.text);
    return out;
}

std::string Notice::text() const {
    return joined(texts());
}

Result<Notice> report_answer(const ledger::CommitReport& report, std::string_view dir,
                             const std::function<std::string(const std::string&)>& name_of, Notice told) {
    for (const auto& path : report.left)
        told.lines.push_back(left_text(name_of(path), dir));
    for (const auto& [home, shown] : report.restored_as)
        told.lines.push_back(back_as_text(leaf_name(home), leaf_name(shown), dir_of(home)));
    if (report.failed.empty()) return told;
    auto lines = told.texts();
    for (const auto& f : report.failed) {
        bool back = f.text.starts_with("Failed to put back");
        lines.push_back(locked_file_error(back ? "put back" : "remove",
                                          back ? leaf_name(f.path) : name_of(f.path), f.error));
    }
    return fail(joined(lines));
}

std::string told_then(const Notice& told, const std::string& error) {
    return told.empty() ? error : told.text() + "\n" + error;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += "\n";
        out += line;
    }
    return out;
}

} // namespace vh::mods
