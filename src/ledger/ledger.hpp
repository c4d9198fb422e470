#pragma once
// The ledger of one game install folder: the one record of what the launcher put
// there (the install, patches, mods and maps of every profile) and of the player's
// files it moved aside to make room. Only a file the ledger names, still as it was
// placed, is the launcher's: it alone may be removed, moved or overwritten. Any
// other file is the player's, whatever its name or its bytes.
//
// The ledger lives in the launcher's own folder ("<launcher>/ledgers"), never
// among the player's files, and is found by the folder itself (device and inode):
// a folder deleted and made again at the same path starts a new ledger, a folder
// the player moved keeps its own. Game commands and mods commands of every profile
// that reach one folder share its ledger.
//
// Every change is a transaction (Tx). Each act is written to the ledger before it
// is made and confirmed after it, so the next open of the ledger (the next command
// on that folder, or the next start) settles what a kill interrupted, from the
// ledger alone: a transaction that never committed is undone (what it placed goes,
// what it set aside comes back), one that committed is finished (what it was to
// remove goes, what waits comes back).
//
// A ledger's file is the launcher's, one JSON object per line: a header, the
// entries, then what later commands appended. A line that cannot be read is kept
// as it is and its files count as the player's; a header that cannot be read
// refuses the whole folder (open fails and says so) rather than write over it.
// The records of older launchers (the install record under "installs/" and each
// profile's "placed.json") are folded in when the ledger is opened, each version of
// each record once (see fold.cpp for what they are trusted with).
//
// How commands use it (paths below the install folder; the mods commands' game
// folder is "game", its maps folder "game/maps"):
//
//   auto ledger = Ledger::open(launcher_dir, install_dir);   // waits, folds, settles
//   auto tx = ledger->begin("enable_mod");
//   - enable a file:  if (!ledger->is_free(home)) tx.set_aside(home);   // whoever's it is
//                     tx.place(home, {.file = source}, Meta::of_mod(profile, id, name));
//                     (set aside the mod's own older copy too, then tx.remove(hidden))
//   - disable:        for each entry of the mod (entries()): at its home, tx.set_aside(path)
//                     then tx.remove(hidden); waiting aside, tx.remove(path);
//                     tx.put_back(home) for each home. A copy an older launcher made and
//                     recorded nowhere: if unrecorded_copy(path, file in the mod folder),
//                     tx.adopt(path, meta) first, then as above
//   - reorder:        tx.rename(old_name, new_name); restore names: rename, then
//                     tx.release(new_name) (the player's now) and tx.put_back(old_name)
//   - edit a copy:    set_aside(copy), place(copy, {.bytes = text}, meta), remove(hidden)
//   - install:        Ledger::open(..., Missing::Create); per archive entry as it streams:
//                     fd = tx.create(path, Meta::install()) before any byte (fails when
//                     the name is taken: a file in the way), write, tx.landed(path, sha, fd);
//                     tx.link(path, target, meta) for a symbolic link; tx.expect(path,
//                     meta, identity) for a hard link; tx.make_folders(path) for a folder entry
//   - patch:          where launchers(path) answers, set_aside + place(download) + remove;
//                     where the name is free, place; else the file is the player's: keep it.
//                     A run of several transactions: note_outcome(label, "under way")
//                     first, note_outcome(label, "") once it ended; outcome(label) tells
//                     the next run whether it has one to finish
//   - uninstall:      tx.remove(path) for the launcher's entries, tx.remove_folder() for
//                     its folders deepest first; the install folder itself only when
//                     made_root() (and it is empty)
//   auto report = tx.commit();   // report->left, restored_as, failed: tell the player
//   ledger->reveal_strays(folders the command tells of): files under set-aside names
//   that no line explains, and moved_out(): files moved to a visible name. Both are
//   noted until the player can have seen them: an answer names them, and only once
//   it was handed over does mark_told() record them as told (a kill or a failure
//   before that leaves them for the next answer)
//   Ledger::peek(launcher_dir, install_dir): without waiting or settling, whether a
//   command on the folder is unfinished ("install" pending or interrupted: not playable)
//
// A Tx must end (commit, rollback or destruction) before its Ledger is dropped.
// Nothing in here takes the mods commands' GameFolderLock: take it first, as they do.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/fs.hpp"

namespace vh::ledger {

namespace stdfs = std::filesystem;

// Who or what put a file where it is.
enum class Origin {
    Install,  // unpacked by a full installation
    Patch,    // written by a patch or repair (and the game's "manifest.json" it writes)
    Mod,      // copied from a mod folder by a mods command
    Launcher, // a working file of the launcher's own (the game's start-up script, a write test)
    Player,   // the player's own file, which the launcher set aside to make room
};

// A file as the launcher placed it (or, for the player's file, as it moved it).
struct Identity {
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::int64_t btime_ns = 0; // birth time; 0 where the file system does not tell
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool link = false;  // a symbolic link (an archive may carry them), not a regular file
    std::string sha256; // "" where the launcher never read the bytes
    // The inode's generation, where the file system tells it (-1 where not): a file
    // made within the same clock tick on a reused inode number has another one.
    std::int64_t generation = -1;

    bool operator==(const Identity&) const = default;
};

// One file the ledger knows. Paths are relative to the install folder, "/"
// separated ("game/ui.xml", "game/maps/arena.map", "data/pak0.dat").
struct Entry {
    std::string path; // where the file lies now
    std::string home; // the name it stands for: equal to `path` unless it waits aside
    Origin origin = Origin::Install;
    std::string profile; // Mod: the profile whose mods command placed it
    std::string mod;     // Mod: the mod's id
    std::string source;  // Mod: the file's own name in the mod folder
    Identity id;
    // Player: found under a set-aside name with no line saying why (Ledger::reveal_strays).
    // It stays where it is.
    bool stray = false;
    // A stray no answer that reached the player has named yet (Ledger::mark_told).
    bool untold = false;

    // Set aside under a hidden name while another file stands on `home`.
    bool waiting() const { return path != home; }
    bool launchers() const { return origin != Origin::Player; }
    bool operator==(const Entry&) const = default;
};

// What an act records as the origin of the file it brings.
struct Meta {
    Origin origin = Origin::Install;
    std::string profile, mod, source;

    static Meta install() { return {Origin::Install, {}, {}, {}}; }
    static Meta patch() { return {Origin::Patch, {}, {}, {}}; }
    static Meta launcher() { return {Origin::Launcher, {}, {}, {}}; }
    static Meta of_mod(std::string profile, std::string mod, std::string source) {
        return {Origin::Mod, std::move(profile), std::move(mod), std::move(source)};
    }
};

// Why a file went to a visible name beside its own (Tx::move_out), for the player to hear.
enum class MovedBecause {
    Changed, // the launcher's file, changed in place since it was placed
    Older,   // there before the ledger began: nothing tells an older launcher's file from the player's
};

// Why an act or a query failed: the path it was about, the system's error (for
// texts such as "the file is locked by another process"), and a full English
// text for callers that have no text of their own.
struct Failure {
    std::string path;
    std::error_code error;
    std::string text;
};
template <class T = void> using Outcome = std::expected<T, Failure>;

// Error codes of the ledger's own refusals (category "ledger").
enum class Refusal {
    NotTheLaunchers = 1, // the file is not one the ledger names as the launcher's, or it changed
    Occupied,            // something is at the path the act needs free
    ThroughLink,         // a folder on the way is a symbolic link (or not a folder)
    LedgerItself,        // the path reaches the launcher's own ledger folder
    Unreadable,          // the ledger file cannot be read: nothing is written over it
    BadPath,             // not a plain relative path
};
const std::error_category& refusal_category();
std::error_code make_error_code(Refusal r);

// Where to read a file from when placing it.
struct Source {
    stdfs::path file;       // a regular file (not followed through a link)
    std::string_view bytes; // used instead of `file` when `file` is empty
    unsigned mode = 0;      // permission bits of a file made from `bytes` (0: 0644)
    bool flush = true;      // flushed to disk before it gets its name
};

// Stands in for a system that refuses a change, for tests of how a command answers
// one: asked before each change the ledger makes on disk, with the act ("place" a
// file at rel, "set aside" or "rename" the file at rel, "remove" the file at rel,
// "put back" what waits for rel) and the path. An error it answers fails that change
// as the system's error would.
using Faults = std::function<std::error_code(std::string_view act, std::string_view rel)>;

// What a committed transaction's last steps did.
struct CommitReport {
    // Files the transaction was to remove that had changed since they were placed:
    // they are the player's now and stayed where they are.
    std::vector<std::string> left;
    // (name, visible name): an original that came back under another name because
    // its own name was taken (the player changed the copy that stood there).
    std::vector<std::pair<std::string, std::string>> restored_as;
    // Acts that failed (a file the system would not let go): what they were about
    // stays recorded, and the next command tries again.
    std::vector<Failure> failed;
    bool clean() const { return left.empty() && failed.empty(); }
};

class Ledger;
struct LedgerState; // the inside of an open ledger
struct Act;

// One change of the folder. Body acts (place, land, set aside, rename, make folders,
// adopt) happen at once and are undone when the transaction does not commit:
// dropped uncommitted, failing part-way, or killed. Last steps (remove, put back,
// release, remove folder) are recorded when they are asked for and done by
// commit(); after a kill that came once commit() began they are finished.
class Tx {
  public:
    Tx(Tx&&) noexcept;
    Tx& operator=(Tx&&) = delete;
    ~Tx(); // rolls back unless committed

    // --- body acts ---

    // Copies `from` to a temporary created beside `rel` (exclusively, never through
    // a link), hashing it while it copies, then gives it the name `rel`, which must
    // be free (set the old file aside first). Missing folders on the way are made
    // (make_folders). Answers the placed file's identity, SHA-256 included.
    Outcome<Identity> place(std::string_view rel, const Source& from, const Meta& meta);
    // Moves the file at `rel`, whoever's it is, aside under a fresh hidden name in its
    // folder, recorded as standing for `rel`; answers that name's path. It comes back
    // when the copy that replaces it goes (put_back), or when this transaction is
    // undone. A launcher's file that waits aside keeps its origin.
    Outcome<std::string> set_aside(std::string_view rel);
    // Moves the file at `rel` (typically a launcher's file the player changed in
    // place, which a repair replaces) to a free visible name beside it,
    // "<name>.changed" (then "<name>.changed-2", ...), and hands it to the player;
    // answers that name's path. Undone, it comes back to `rel` as what it was.
    // Committed, it is noted (with `why`) for the player to hear of (Ledger::moved_out).
    Outcome<std::string> move_out(std::string_view rel, MovedBecause why = MovedBecause::Changed);
    // Renames the launcher's file at `from` to `to` (free); it then belongs at `to`.
    Outcome<> rename(std::string_view from, std::string_view to);
    // Creates the folders on the way to `rel_folder` and the folder itself where
    // missing, each recorded as the launcher's; existing ones are the player's.
    Outcome<> make_folders(std::string_view rel_folder);
    // A new file for `rel`, which must be free (missing folders on the way are made):
    // made without a name in its folder and recorded with its identity before any byte
    // is written, so that settling a kill only ever touches that very file. Write it
    // through the answered descriptor, then landed(rel, sha256, fd) gives it its name.
    // Meant for one call per archive entry: one line written at once, no pass over
    // the archive beforehand.
    Outcome<fs::UniqueFd> create(std::string_view rel, const Meta& meta, unsigned mode = 0644);
    // A file that lands at `rel` by other means, recorded before it lands with the
    // identity it will have: `as`, an existing file (a hard link made to it, or a
    // finished file renamed into place). `rel` must be free; missing folders on the
    // way are made.
    Outcome<> expect(std::string_view rel, const Meta& meta, const Identity& as);
    // A symbolic link at `rel` (free; missing folders on the way are made) that points
    // to `target`: made under a hidden name, recorded with its identity, then given its
    // name, never over another file. Answers its identity.
    Outcome<Identity> link(std::string_view rel, const std::string& target, const Meta& meta);
    // The file created or expected at `rel` is there (`fd`: the one create() answered,
    // named `rel` now, never over another file): the launcher's from now on. A hard
    // link expected to a launcher's file is known by that file's hash, and the names
    // the file had stay the launcher's although the link moved its change time (as
    // they do whenever an act moves or removes one name of a file with several).
    Outcome<Identity> landed(std::string_view rel, std::string sha256 = {}, int fd = -1);
    // expect(), a rename of the finished file `from` to `rel` through the folder the
    // ledger holds open (never through a link, never over a file), then landed().
    // `from` on another file system fails with std::errc::cross_device_link, for the
    // caller to place() a copy instead.
    Outcome<Identity> move_in(std::string_view rel, const stdfs::path& from, const Meta& meta,
                              std::string sha256 = {});
    // Takes a file already at `rel` as the launcher's from now on (an install made by
    // an older launcher whose bytes are the release's; a file imported into a mod).
    // A launcher's file that changed in place since it was placed (the same file, not
    // one put in its stead) may be taken again as it is now, with the origin it had.
    // Undone, it is the player's (the ledger forgets it).
    Outcome<Identity> adopt(std::string_view rel, const Meta& meta, std::string sha256 = {});

    // --- last steps, done by commit() ---

    // Removes the launcher's file at `rel` if it is still as placed; a changed one is
    // left (the player's now) and reported in CommitReport::left.
    void remove(std::string_view rel);
    // Brings back what waits for `home` once no launcher's file stands on it: the
    // latest waiting file to `home` when free, a player's file under a visible name
    // when `home` holds another file of the player's (reported in restored_as).
    void put_back(std::string_view home);
    // The launcher forgets the file at `rel`: it is the player's from now on. One that
    // waits aside stays recorded, as the player's file waiting to come back (put_back).
    void release(std::string_view rel);
    // Removes a folder the launcher created, when it is empty.
    void remove_folder(std::string_view rel);
    // (A path that is not a plain relative path is refused by commit().)

    // Does the last steps and ends the transaction.
    Outcome<CommitReport> commit();
    // Undoes the body acts now (also done by the destructor).
    void rollback();

  private:
    friend class Ledger;
    Tx(LedgerState& impl, std::uint64_t id) : impl_(&impl), id_(id) {}
    void last_step(int kind, std::string_view rel);
    const Act* open_land(std::string_view rel) const; // the land act at `rel` still open
    LedgerState* impl_;                               // stays where it is when the Ledger object moves
    std::uint64_t id_;
    bool ended_ = false;
    std::vector<std::string> refused_; // last steps asked for paths that are not plain
};

// What an older launcher's install record tells of a file at one of its paths.
enum class OlderRecord {
    NotListed,    // no record, or it does not list the path (or nothing is there)
    Unchanged,    // nothing about the file changed since the record was written
    Unsure,       // only its status changed in the minute after (the older launcher set
                  // the executable bits then, a restore keeps the times): the bytes may
                  // or may not be the ones it wrote
    ChangedSince, // written or made anew after the record: the player's
};

// What peek() tells without settling or writing anything.
struct Summary {
    bool exists = false;  // the folder has a ledger
    bool pending = false; // a command was interrupted and is not settled yet
    std::vector<std::string> pending_labels;
    // The last result of transactions by label: "done", "undone" (rolled back or
    // failed), "interrupted" (a kill; settled since). "" when never run.
    std::string outcome(std::string_view label) const;
    std::vector<std::pair<std::string, std::string>> outcomes;
};

class Ledger {
  public:
    enum class Missing { Fail, Create };
    enum class Wait { Yes, No };

    // Opens the ledger of `root` (the install folder), kept below `launcher_dir`:
    // waits for any other holder (thread or process), folds in the records of older
    // launchers once, and settles what a killed command left. Missing::Create makes
    // `root` when it does not exist (its parents too) and records that the launcher
    // made it; otherwise a missing `root` fails with ENOENT. One open ledger per
    // folder per thread at a time. With Wait::No a ledger another holder has fails at
    // once with std::errc::resource_unavailable_try_again (nothing waits for it).
    static Outcome<Ledger> open(const stdfs::path& launcher_dir, const stdfs::path& root,
                                Missing missing = Missing::Fail, Wait wait = Wait::Yes);
    // Settles what a killed command left in `root`, when a look says something may be
    // unfinished and no one holds the ledger now (a holder settles it itself). Never waits.
    static void settle_if_idle(const stdfs::path& launcher_dir, const stdfs::path& root);
    // Reads what the ledger of `root` says without settling it (for a quick "is the
    // install finished?"). A missing folder or ledger answers exists = false. Never
    // waits for a holder. Costs the same however many files the ledger names while
    // the note its last holder left beside it is as new as the ledger (the common
    // case), or while a holder is at work on it and has only added lines since (a
    // long install); a note older than the ledger's last line is not believed once
    // no one holds the ledger, and the whole ledger is read instead.
    static Summary peek(const stdfs::path& launcher_dir, const stdfs::path& root);

    Ledger(Ledger&&) noexcept;
    Ledger& operator=(Ledger&&) noexcept;
    ~Ledger();

    const stdfs::path& root() const;
    // The launcher made the install folder itself (it may remove it once empty).
    bool made_root() const;
    // False when the ledger began on a folder that already held files an older
    // launcher may have put there: only then may unrecorded copies be recognised by
    // their bytes (unrecorded_copy, release_bytes).
    bool knows_whole_history() const;
    // The last result of transactions with this label (see Summary::outcome), or what
    // note_outcome() said last under it.
    std::string outcome(std::string_view label) const;
    // Notes how a command that makes several transactions stands, under a label of
    // its own: say "under way" before its first change and forget it (an empty state)
    // once it ended, and a run cut off part-way (a kill, a failure) leaves it said,
    // for the next run to finish what it began. Written with the next change.
    void note_outcome(std::string_view label, std::string_view state);
    // Lines of the ledger file that could not be read; they are kept as they are.
    std::size_t unreadable_lines() const;
    // What opening did to settle a killed command's work and to bring back what
    // waited (files left as changed, originals back under another name, failures),
    // for the command that opened it to tell.
    const CommitReport& settled() const;
    // --- what the player must hear of ---
    // Each note is recorded untold; mark_told() records it told once an answer that
    // names it was handed over. A note whose file left its name (another file there
    // now, or none) is forgotten when next asked about.
    enum class Which { Untold, All };
    // The files in `folders` under a set-aside name ("<folder>/.<name>.aside-<hex>")
    // that no readable line explains (the record was lost, cut short, damaged, or is
    // another folder's): perhaps files of the player's that the launcher moved aside
    // for a copy and no longer knows. Nothing tells them from a file the player named
    // so, so each stays where it is, untouched; new ones are recorded as strays. Answers
    // the strays in `folders` (those not told yet, or all). No transaction may be open.
    struct Stray {
        std::string path; // its hidden name
        std::string home; // the name it stood for: "<folder>/<name>"
        bool told = false;
        // Another file the ledger does not name as the launcher's stands on `home`:
        // renaming the stray back needs that file moved away first.
        bool taken = false;
    };
    std::vector<Stray> reveal_strays(const std::vector<std::string>& folders, Which which = Which::Untold);
    // The strays on record in any folder, without looking for new ones.
    std::vector<Stray> strays(Which which);
    // The files committed transactions moved to a visible name (Tx::move_out) that are
    // still there under it, told or not (it stays noted once told).
    struct MovedOut {
        std::string path; // the name it had
        std::string now;  // the visible name it has
        MovedBecause why = MovedBecause::Changed;
        bool told = false;
    };
    std::vector<MovedOut> moved_out(Which which);
    // Something stands at `rel` that the ledger does not name as the launcher's.
    bool taken(std::string_view rel);
    // The notes at `paths` (Stray::path, MovedOut::now) were named by an answer that
    // was handed over: told from now on. Each is a change of its own ("told").
    void mark_told(const std::vector<std::string>& paths);
    // The ledger file (for messages).
    stdfs::path file() const;

    // --- questions ---

    // Every entry, in the order they came (of the files waiting for one name, the
    // one set aside first comes first). Pointers stay valid until the next act.
    std::vector<const Entry*> entries() const;
    // The entry of the file lying at `rel`, whoever's it is; identity not checked.
    const Entry* at(std::string_view rel) const;
    // "Is this file the launcher's, and whose?": the launcher's entry at `rel` (at its
    // home or waiting aside) when the file there is still the one placed (same inode,
    // and same size and times, else the same SHA-256); nullptr otherwise. Only such a
    // file may be removed or overwritten. Hashes only when the times moved, and then
    // remembers the new times.
    const Entry* launchers(std::string_view rel);
    // The file recorded at `rel` still lies there (the same inode and birth time),
    // whatever its bytes and times now. A file made in its stead is another file,
    // even where it was handed the same inode number.
    bool same_file(std::string_view rel);
    // The entries waiting aside for `home`, the one set aside first first.
    std::vector<const Entry*> waiting_for(std::string_view home) const;
    // The launcher's folders (created by it), relative paths.
    std::vector<std::string> folders() const;
    // Nothing at `rel`, and it is reached without links.
    bool is_free(std::string_view rel) const;

    // The unrecorded file at `rel` (reached without links, a visible name) was in the
    // folder when the ledger first met it, and is still as it was then: the same
    // file, untouched. Only such a file may be told for the game's or a mod's by
    // what it holds; one that appeared or changed since is the player's. A symbolic
    // link counts as such a file too (as a link: what it points to may change).
    bool found_as_it_was(std::string_view rel);
    // The regular file at `rel` as it is now (reached without following a link on the
    // way); nothing when there is none.
    std::optional<Identity> regular_file_at(std::string_view rel) const;
    // For a folder whose history the ledger does not know (knows_whole_history()
    // false): whether the unrecorded file at `rel` is a copy of `original` (the same
    // bytes, another file, found as it was): such a file may be adopted and removed, never
    // overwritten, and `original` must stay, so the bytes are not lost. Files the
    // ledger names, hidden names and paths through links never qualify.
    bool unrecorded_copy(std::string_view rel, const stdfs::path& original);
    // The same for the release's bytes: the unrecorded file at `rel` has `sha256`
    // (the server's manifest keeps the bytes, so this is not their last copy).
    bool release_bytes(std::string_view rel, std::string_view sha256);
    // Whether an older launcher's install record of this folder exists (folded or not).
    bool has_older_record();
    // What that record tells of the unrecorded file at `rel`. It holds paths only:
    // no file is ever taken for the one the older launcher wrote on its word (its
    // bytes may be an edit older than the record), and a file found as it was is
    // judged as the ledger met it.
    OlderRecord older_record(std::string_view rel);

    // --- changes ---

    // Starts a transaction; `label` names the command ("install", "enable_mod") for
    // outcome(). One transaction at a time.
    Tx begin(std::string label);
    // Consulted before every later change (none by default); opening never is.
    void set_faults(Faults faults);

  private:
    friend class Tx;
    explicit Ledger(std::unique_ptr<LedgerState> impl);
    std::unique_ptr<LedgerState> impl_;
};

// For tests that need a command held inside its folder's ledger: called before each
// change any ledger of the process makes on disk ("create", "link", "place", "set aside",
// "rename", "remove", "put back"; "note" once a link or folder stands under its hidden
// name, before its identity is noted; "stray" and "told" for the notes of what the
// player must hear of) with the path, on the thread making it; it may block. An empty
// function stops it.
void observe_acts(std::function<void(std::string_view act, std::string_view rel)> observer);

// "Failed to record the change of `<root>` in the launcher's ledger." and the system error.
std::string record_error_text(const stdfs::path& root, const std::error_code& ec);

} // namespace vh::ledger

template <> struct std::is_error_code_enum<vh::ledger::Refusal> : std::true_type {};
