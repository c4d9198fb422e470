/*
 * Answers the game commands' questions about an install folder by asking its ledger: which files
 * the launcher placed, whether an install, uninstall or update was left unfinished, and what an
 * older launcher may have installed where the ledger does not know the whole history.
 * older_install gathers those facts once, and older_bytes_unknown reads them per file. The removal
 * functions only record acts in a caller's transaction; what goes and what fails is settled when
 * the caller commits, and removal_failure_text turns the commit's failures into one message.
 */
#include "game/game_ledger.hpp"

#include <algorithm>
#include <set>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "game/profile.hpp"

namespace vh::game {

namespace stdfs = std::filesystem;
using ledger::Ledger;

Result<Ledger> open_game_ledger(const stdfs::path& launcher_dir, const stdfs::path& install_dir,
                                Ledger::Missing missing) {
    auto opened = Ledger::open(launcher_dir, install_dir, missing);
    // Only the ledger error's text is carried on; its error code is dropped here.
    if (!opened) return fail(opened.error().text);
    return std::move(*opened);
}

bool install_unfinished(const stdfs::path& launcher_dir, const stdfs::path& install_dir) {
    // Without a launcher folder there is no ledger to peek at, so the install counts as finished.
    if (launcher_dir.empty()) return false;
    auto summary = Ledger::peek(launcher_dir, install_dir);
    if (!summary.exists) return false;
    // A pending "install" or "uninstall" transaction means one is under way or was killed mid-way.
    for (const auto& label : summary.pending_labels)
        if (label == "install" || label == "uninstall") return true;
    return summary.outcome("install") == "interrupted";
}

bool is_game_entry(const ledger::Entry& e) {
    return e.origin == ledger::Origin::Install || e.origin == ledger::Origin::Patch;
}

namespace {
// The launcher's entry at `rel`, at its own name, whose file is still the very one
// placed there (same inode and birth time), whatever happened to its bytes since.
bool same_file_as_placed(Ledger& l, std::string_view rel) {
    const ledger::Entry* e = l.at(rel);
    // An entry that is not the launcher's, or is still waiting, was not placed by it.
    if (!e || !e->launchers() || e->waiting()) return false;
    return reachable_without_links(l.root(), rel) && l.same_file(rel);
}
} // namespace

bool placed_by_launcher(Ledger& l, std::string_view rel) {
    return l.launchers(rel) != nullptr || same_file_as_placed(l, rel);
}

bool claim_game_manifest(Ledger& l, ledger::Tx& tx, const std::string& rel) {
    if (l.launchers(rel)) return true;
    if (same_file_as_placed(l, rel)) {
        ledger::Meta as_placed;
        as_placed.origin = l.at(rel)->origin;
        return tx.adopt(rel, as_placed).has_value();
    }
    // A recorded entry that failed the checks above is someone else's; an unrecorded file must
    // still be as the ledger first found it.
    if (l.at(rel) || !l.found_as_it_was(rel)) return false;
    if (read_local_manifest(l.root() / rel).state != LocalManifest::State::Valid) return false;
    // Adopted as a patch entry, so is_game_entry counts it and record_game_removal removes it.
    return tx.adopt(rel, ledger::Meta::patch()).has_value();
}

std::optional<Manifest> installed_manifest(Ledger& l, const std::string& rel) {
    if (!reachable_without_links(l.root(), rel)) return std::nullopt;
    // The launcher's own, as written; else an older launcher's, as the ledger found it.
    if (!l.launchers(rel) && !l.found_as_it_was(rel)) return std::nullopt;
    // A file larger than manifest_max_bytes, or unreadable, yields no manifest.
    auto text = fs::read_outside_file(l.root() / rel, manifest_max_bytes);
    if (!text) return std::nullopt;
    auto manifest = parse_manifest(std::move(*text));
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

OlderInstall older_install(Ledger& l, const stdfs::path& install_dir, const std::string& manifest_rel) {
    OlderInstall older;
    older.manifest = installed_manifest(l, manifest_rel);
    older.possible = !l.knows_whole_history();
    // A known history or a readable manifest settles it, so record and unrecorded stay false.
    if (!older.possible || older.manifest) return older;
    older.record = l.has_older_record();
    if (older.record) return older;
    // Any Install entry means this launcher installed here, so nothing is unrecorded.
    for (const auto* e : l.entries())
        if (e->origin == ledger::Origin::Install) return older; // this launcher's own install
    auto exe = find_exec(install_dir);
    auto exe_rel = exe.lexically_relative(install_dir).native();
    const ledger::Entry* e = l.at(exe_rel);
    // Replaced already by an update of this kind that did not finish.
    older.unrecorded =
        regular_file_exists(exe) && (l.found_as_it_was(exe_rel) || (e && e->origin == ledger::Origin::Patch));
    return older;
}

bool older_bytes_unknown(Ledger& l, const OlderInstall& older, const std::string& rel) {
    // Only an older install without a trustworthy manifest, and a file untouched since the ledger
    // met it, can be in doubt.
    if (!older.possible || older.manifest || !l.found_as_it_was(rel)) return false;
    if (!older.record) return older.unrecorded;
    auto said = l.older_record(rel);
    return said == ledger::OlderRecord::Unchanged || said == ledger::OlderRecord::Unsure;
}

namespace {
constexpr std::string_view update_label = "update";
} // namespace

bool update_unfinished(const Ledger& l) {
    // Any non-empty outcome marks the update as cut off; note_update(l, false) writes "" and so
    // clears it.
    return !l.outcome(update_label).empty();
}

void note_update(Ledger& l, bool under_way) {
    l.note_outcome(update_label, under_way ? "under way" : "");
}

std::vector<std::string> record_game_removal(Ledger& l, ledger::Tx& tx,
                                             const std::vector<const Manifest*>& manifests,
                                             const std::string& prefix) {
    // The game's manifest goes even when it changed since the launcher wrote it.
    const std::string manifest_rel = prefix + "manifest.json";
    // The manifest is claimed first so that it is removed once here and skipped when collecting
    // the game's entries below.
    if (claim_game_manifest(l, tx, manifest_rel)) tx.remove(manifest_rel);
    std::vector<ledger::Entry> ours;
    for (const auto* e : l.entries())
        if (is_game_entry(*e) && e->path != manifest_rel) ours.push_back(*e);
    std::set<std::string> homes;
    for (const auto& e : ours) {
        tx.remove(e.path);
        // A set, so each home is put back once, even when several entries share it.
        homes.insert(e.home);
    }
    std::vector<std::string> by_bytes;
    if (!l.knows_whole_history()) {
        for (const auto* manifest : manifests) {
            for (const auto& [key, file] : manifest->files) {
                auto rel = prefix + key;
                // Paths the ledger already records were handled above; bytes it does not accept as
                // the release's stay the player's.
                if (l.at(rel) || !l.release_bytes(rel, file.sha256)) continue;
                // Adopted with the manifest's hash first, so the transaction removes the file as
                // the launcher's.
                if (!tx.adopt(rel, ledger::Meta::install(), file.sha256)) continue;
                tx.remove(rel);
                by_bytes.push_back(rel);
            }
        }
    }
    // Files waiting for the freed names return only after every removal has been recorded.
    for (const auto& home : homes)
        tx.put_back(home);
    return by_bytes;
}

void record_folder_removal(Ledger& l, ledger::Tx& tx) {
    auto folders = l.folders();
    std::ranges::sort(folders, [](const std::string& a, const std::string& b) {
        auto da = std::ranges::count(a, '/'), db = std::ranges::count(b, '/');
        // Deeper paths sort first, e.g. "a/b" before "a"; equal depths sort by name descending, so
        // a folder is tried only after its sub-folders.
        return da != db ? da > db : a > b;
    });
    for (const auto& folder : folders)
        tx.remove_folder(folder);
}

std::string removal_failure_text(const stdfs::path& install_dir, std::vector<ledger::Failure> failed) {
    // Removals are named together; anything else (a file that could not come back
    // from where it waited) is told in the ledger's own words after them.
    std::vector<ledger::Failure> removals, others;
    for (auto& f : failed)
        (f.text.starts_with("Failed to remove ") ? removals : others).push_back(std::move(f));
    std::string text;
    if (!removals.empty()) {
        // Sorted by path, so the file named first does not depend on the order of the commit's
        // report.
        std::ranges::sort(removals,
                          [](const ledger::Failure& a, const ledger::Failure& b) { return a.path < b.path; });
        const auto& first = removals.front();
        text = "Failed to remove `" + text::utf8_lossy((install_dir / first.path).native()) + "`";
        // With three failed removals this adds " and 2 other files"; with two, " and 1 other
        // file".
        if (auto n = removals.size() - 1; n > 0)
            text += " and " + std::to_string(n) + (n == 1 ? " other file" : " other files");
        // Only the first named file's error code explains the failure.
        text = enrich_io_error(text + ".", first.error);
    }
    for (const auto& f : others)
        text += (text.empty() ? "" : "\n") + f.text;
    return text;
}

} // namespace vh::game
