#pragma once
// How the game commands (install, patch, uninstall) use the ledger of an install
// folder: only what it names as theirs is removed or replaced; the bytes of the
// release identify the game's files only in a folder whose history it does not
// know (an install made by an older launcher).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "game/manifest.hpp"
#include "ledger/ledger.hpp"

namespace vh::game {

// Opens the ledger of the install folder (waiting for any other holder and settling
// what a killed command left); its failure is the command's answer.
Result<ledger::Ledger> open_game_ledger(const std::filesystem::path& launcher_dir,
                                        const std::filesystem::path& install_dir,
                                        ledger::Ledger::Missing missing = ledger::Ledger::Missing::Fail);

// An install that never finished (still under way, or killed and not installed
// again since): the folder holds no playable game, whatever files are there. Also
// an uninstall under way or killed once it had begun to remove.
bool install_unfinished(const std::filesystem::path& launcher_dir, const std::filesystem::path& install_dir);

// Put there by the game commands (an install or a patch), not by a mods command.
bool is_game_entry(const ledger::Entry& e);

// Whether the path (relative to the install folder) is the launcher's own file,
// unchanged since placed, or the launcher's file changed in place since (the same
// file, not one the player put in its stead).
bool placed_by_launcher(ledger::Ledger& l, std::string_view rel);

// The game's "manifest.json" at `rel` is the launcher's working file: one it
// placed (changed since or not), or, in a folder whose history the ledger does
// not know, one that reads as the game's manifest. Takes it as the launcher's in
// `tx` and answers true; false for anyone else's file or none.
bool claim_game_manifest(ledger::Ledger& l, ledger::Tx& tx, const std::string& rel);

// The game folder's own "manifest.json" at `rel`, when it may tell which bytes the
// release installed there had: the launcher wrote it and it is as written, or, in a
// folder whose history the ledger does not know, it was there as it is before the
// ledger first met the folder (an older launcher's). Read before anything adopts it.
std::optional<Manifest> installed_manifest(ledger::Ledger& l, const std::string& rel);

// What tells, in a folder whose history the ledger does not know, which files an
// older launcher installed there.
struct OlderInstall {
    // The game folder's own manifest (installed_manifest): it tells the bytes.
    std::optional<Manifest> manifest;
    bool possible = false; // the ledger does not know the folder's whole history
    bool record = false;   // an older launcher's install record of the folder: paths only
    // Neither, yet the game's executable was there before the ledger began and this
    // launcher installed nothing here: an install that nothing recorded.
    bool unrecorded = false;
};
OlderInstall older_install(ledger::Ledger& l, const std::filesystem::path& install_dir,
                           const std::string& manifest_rel);

// The unrecorded file at `rel`, there as the ledger found it when it began, is at
// a path of the older install where nothing tells the bytes it installed from the
// player's: its record holds paths only and the file may have changed after it, or
// nothing recorded the install at all. (A file its record shows changed after it,
// and one whose bytes the folder's manifest does not list, are the player's.)
bool older_bytes_unknown(ledger::Ledger& l, const OlderInstall& older, const std::string& rel);

// An update (or repair) notes that it is under way before its first change and
// that it ended once it reached its end, whatever it answered: a run cut off before
// (killed, failed, cancelled) is finished by the next one, the game's manifest
// included, even where every file is in place by then. An install or an uninstall
// ends it too: the folder's game starts afresh.
bool update_unfinished(const ledger::Ledger& l);
void note_update(ledger::Ledger& l, bool under_way);

// Records in `tx` the removal of everything the game commands put in the folder,
// and the return of what waits for those names: the install's and patches' files
// (those that changed since stay, reported by commit()), unrecorded files whose
// bytes one of `manifests` lists for their path (below `prefix`) where the ledger
// allows it, and the game's manifest file itself. Answers the paths identified by
// their bytes: the folders their removal empties may go too, once committed.
std::vector<std::string> record_game_removal(ledger::Ledger& l, ledger::Tx& tx,
                                             const std::vector<const Manifest*>& manifests,
                                             const std::string& prefix);

// Records the removal of the launcher's folders, deepest first; each goes only if empty.
void record_folder_removal(ledger::Ledger& l, ledger::Tx& tx);

// "Failed to remove `<first>` and N other files." with the first one's reason (and
// any other failure in its own words after it), or "" when every act was done.
std::string removal_failure_text(const std::filesystem::path& install_dir,
                                 std::vector<ledger::Failure> failed);

} // namespace vh::game
