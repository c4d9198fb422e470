/*
 * Turns the ledger's notes of files moved to a visible name and of files hidden under a set-aside
 * name into paths below the game folder, and marks them told only after the answer naming them has
 * gone out. untold_files opens the ledger only when a peek finds one, collects the untold moved
 * files and, when asked, the untold strays, then hands the shared ledger to tell_once_answered.
 * The ledger stays open inside the deferred call until then.
 */
#include "game/untold.hpp"

#include "app/command_table.hpp"
#include "core/text.hpp"
#include "game/uninstall.hpp"

namespace vh::game {

namespace {
// With prefix "game/", "game/a.txt" becomes "a.txt", while a path not under the prefix is kept
// whole; either way invalid UTF-8 is replaced lossily.
std::string below(std::string_view rel, std::string_view prefix) {
    return text::utf8_lossy(rel.starts_with(prefix) ? rel.substr(prefix.size()) : rel);
}
} // namespace

ChangedFile changed_file(const ledger::Ledger::MovedOut& moved, std::string_view prefix) {
    return {below(moved.path, prefix), below(moved.now, prefix),
            moved.why == ledger::MovedBecause::Older ? KeptBecause::Older : KeptBecause::Changed};
}

SetAsideFile set_aside_file(const ledger::Ledger::Stray& stray, std::string_view prefix) {
    return {below(stray.path, prefix), below(stray.home, prefix), stray.taken};
}

void tell_once_answered(std::shared_ptr<ledger::Ledger> ledger, std::vector<std::string> paths) {
    // With nothing to mark, the ledger is dropped here instead of being held until the answer.
    if (!ledger || paths.empty()) return;
    app::after_answer([ledger = std::move(ledger), paths = std::move(paths)] { ledger->mark_told(paths); });
}

Result<UntoldFiles> QvAppProfile::untold_files(bool set_aside_too) {
    UntoldFiles out;
    // A look first: a folder without a ledger gets none.
    if (launcher_dir_.empty() || !ledger::Ledger::peek(launcher_dir_, install_dir_).exists) return out;
    auto opened = ledger::Ledger::open(launcher_dir_, install_dir_);
    if (!opened) {
        // A ledger removed between the peek and the open counts as no ledger, not as an error.
        if (opened.error().error == std::errc::no_such_file_or_directory) return out; // gone meanwhile
        return fail(opened.error().text);
    }
    auto l = std::make_shared<ledger::Ledger>(std::move(*opened));
    const auto prefix = game_folder_prefix(install_dir_, find_game_folder(install_dir_));
    std::vector<std::string> told;
    // Each moved file's visible name is what gets marked told, not its former path.
    for (const auto& moved : l->moved_out(ledger::Ledger::Which::Untold)) {
        out.changed.push_back(changed_file(moved, prefix));
        told.push_back(moved.now);
    }
    if (set_aside_too) {
        for (const auto& stray : l->strays(ledger::Ledger::Which::Untold)) {
            out.set_aside.push_back(set_aside_file(stray, prefix));
            told.push_back(stray.path);
        }
    }
    tell_once_answered(std::move(l), std::move(told));
    return out;
}

} // namespace vh::game
