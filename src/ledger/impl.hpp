#pragma once
// The inside of an open ledger, shared by the ledger's source files.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ledger/book.hpp"
#include "ledger/disk.hpp"
#include "ledger/ledger.hpp"

namespace vh::ledger {

// A ledger file holds names and identities; anything this large is not one of ours.
inline constexpr std::size_t ledger_max_bytes = 256u << 20;

// One holder per folder: a mutex in the process (flock across processes).
struct KeyLock {
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
};

// Tells the observer of observe_acts() (when there is one) of an act about to be made.
void observed(std::string_view act, std::string_view rel);

// Transactions whose being under way tells whether the folder holds a game to play.
bool watched(std::string_view label);

// The ledger file as the state file beside it saw it: the state is believed only
// while the ledger is still that file at that size (the ledger only grows by lines,
// and a rewrite makes a new file), so a state older than any line is never believed;
// or while a holder has the ledger and it only grew.
struct LedgerMark {
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const LedgerMark&) const = default;
};
std::optional<LedgerMark> mark_of(int fd);

struct LedgerState {
    stdfs::path launcher_dir;
    stdfs::path root_path;
    stdfs::path ledgers_dir;
    std::string key;
    disk::Root root;
    Book book;

    std::shared_ptr<KeyLock> key_lock;
    disk::Fd lock_fd;   // flock: one holder across processes
    disk::Fd append_fd; // the ledger file, opened for appending
    std::string out;    // lines written but not yet flushed
    std::uint64_t file_bytes = 0;
    std::uint64_t compacted_bytes = 0;

    bool tx_open = false;
    Faults faults;
    // What settling at open did that the player should hear of (Ledger::settled()).
    CommitReport settled;

    // What the fault hook answers for an act about to change `rel` (nothing without one).
    std::error_code fault(const char* act, std::string_view rel) const {
        observed(act, rel);
        return faults ? faults(act, rel) : std::error_code{};
    }

    ~LedgerState();

    stdfs::path file() const { return ledgers_dir / (key + ".ledger"); }
    stdfs::path state_file() const { return ledgers_dir / (key + ".state"); }

    // The small file beside the ledger that peek() reads instead of the whole ledger:
    // whether a holder has it open (a kill leaves that said), the install or uninstall
    // under way (`starting`, before its first line), and how the last install ended.
    // Where it cannot be written it is removed, and peek() reads the ledger itself.
    void write_state(bool held, std::string_view starting = {});

    // Appends a line; `now` writes it (and anything before it) to the file at once:
    // an intent must be on disk before its act.
    std::error_code write(const Json& line, bool now = false);
    // Writes a line and applies it to the book, as reading it back would.
    std::error_code record(const Json& line, bool now = false);
    std::error_code flush();
    // Rewrites the file from the state (plus `extra` lines); no transaction may be pending.
    std::error_code compact(const std::vector<std::string>& extra = {});
    // Rewrites the file from the book once it has grown enough (more, between the
    // transactions of one holder).
    void compact_if_large(bool between_transactions = false);
    Failure record_failure(const std::error_code& ec) const;

    const Entry* launchers(std::string_view rel);
    // Whether the launcher's entry still holds its file as placed (hashing only
    // when the times moved, and then noting the new times).
    bool holds(const Entry& e);
    // Whether the file of a player's entry is still the file the launcher moved.
    bool same_file(const Entry& e);
    // The ledger moved the change time of a file that has other names (it made a link
    // to it, or moved or removed one of its names): the names it records for that file
    // as it was before (`was`), entries and found files alike, are noted with its times
    // now, so that what it did itself disowns none of them. Only the change time moves
    // so: a name whose size or modification time differ is left as it is. Answers the
    // hash those entries record ("" where none does).
    std::string relinked(const Identity& was);
    // The unrecorded file `now` at `rel` was in the folder when the ledger first met
    // it, and is still as it was then.
    bool found_as_it_was(std::string_view rel, const disk::Look& now) const;

    // An older launcher's install record of the folder, read once when first asked
    // about (fold.cpp).
    struct OlderInstallRecord {
        bool present = false;
        std::int64_t written_ns = 0;
        std::unordered_set<std::string> files;
    };
    std::optional<OlderInstallRecord> older_install;
    const OlderInstallRecord& older_install_record();

    // Unlinks the file at `rel` (gone already counts as removed).
    std::error_code remove_file(const std::string& rel);

    // The settle engine (tx.cpp): one pending transaction brought to its end.
    void resolve(PendingTx& tx, Act& act);
    void undo(PendingTx& tx, CommitReport* report);
    void finish(PendingTx& tx, CommitReport& report);
    void end(std::uint64_t id, const std::string& state);
    void settle_all();
    // Brings back what waits for names that no entry stands on any more.
    void tidy();
    void back(PendingTx& tx, const std::string& home, CommitReport& report);
};

// Failures of acts (settle.cpp): a refusal of the ledger's own, or the system's error.
Failure refused(std::string_view rel, Refusal why);
Failure os_failure(std::string_view rel, std::string_view what, const std::error_code& ec,
                   std::string_view where = {});
// A transaction's line about one of its acts: {"tx": tx, key: n}.
Json line(std::uint64_t tx, const char* key, std::uint64_t n);

// What the records of older launchers prove (fold.cpp): lines of entries, folders
// and the notes that keep each record from being folded twice, and the lines of a
// transaction that finishes the removals they left. Records (or parts) folded
// before are passed over, and so are paths the ledger already names: an older
// launcher still writing them (a command not yet on the ledger) adds only news.
struct Fold {
    std::vector<Json> lines;
    std::vector<Json> tx;
};
Fold fold_old_records(LedgerState& impl);

// The name a file set aside as ".<name>.aside-<hex>" stood for, or a link or folder
// made under ".<name>.link-<hex>" or ".<name>.dir-<hex>" (strays.cpp); nothing for
// any other name.
std::optional<std::string> aside_home(std::string_view leaf);
// Whether `leaf` is a name a folder is made under before it gets its own (".<name>.dir-<hex>").
bool folder_temp_name(std::string_view leaf);

// Notes the files the folder holds that the ledger does not name (found.cpp); with
// `born_before`, only those whose birth time is known and not later.
void note_found(LedgerState& impl, std::int64_t born_before = 0);
// Renames the install records that a ledger folded but could not rename yet.
void finish_folds(LedgerState& impl);

} // namespace vh::ledger
