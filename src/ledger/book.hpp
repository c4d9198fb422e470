#pragma once
// What a ledger knows, in memory, and the lines of its file. Every change is one
// line; reading the lines in order rebuilds the same state, so the file is both
// the snapshot (what compaction writes) and the journal (what acts append).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/ledger.hpp"

namespace vh::ledger {

using Json = nlohmann::json;

// A file the folder held when the ledger first met it.
struct Found {
    Identity id;                   // as it is now, followed where the ledger itself moved it
    std::int64_t met_ctime_ns = 0; // its change time when the ledger met it (a move changes it)
};

// One step of a transaction, as its line records it.
struct Act {
    enum class Kind { Place, Land, Move, Mkdir, Adopt, Remove, Back, Release, Rmdir };
    enum class Why { Aside, Rename, Back, Undo, Out }; // of a Move
    enum class State { Open, Done, Never };

    std::uint64_t n = 0;
    Kind kind = Kind::Place;
    Why why = Why::Aside;
    std::string path; // the file (or folder) the act is about
    std::string to;   // Move: where it goes
    std::string temp; // Place, Land, Mkdir: the hidden temporary beside `path` ("": a file without a name)
    Meta meta;        // Place, Land, Adopt; Move out: the entry it had, to restore when undone
    std::int64_t since = 0; // when the intent was written (Place, Land, Mkdir)
    Identity expect;        // Move: the file that moves; Place, Land, Mkdir: what was made or moved in
    std::string sha256;     // Place: the bytes' hash, noted before the temporary gets its name
    State state = State::Open;
    Identity result;     // Done: the file (or folder) as it is afterwards
    bool kept = false;   // Remove: the file had changed and stayed; Rmdir: the folder was not empty
    bool undone = false; // its effect was taken back by a rollback
    std::string undo_to; // the rollback moved it there (intent written before the move)
    Identity fresh;      // the file as it was once the rollback moved it back
    // Move out: why, for the player to hear.
    MovedBecause because = MovedBecause::Changed;
    // Move out of a found file: what the ledger knew of it, for an undo that brings it
    // back (rebuilt as the lines are read again).
    std::optional<Found> found_out;

    bool tail() const {
        return kind == Kind::Remove || kind == Kind::Back || kind == Kind::Release || kind == Kind::Rmdir;
    }
};

struct PendingTx {
    std::uint64_t id = 0;
    std::string label;
    bool committed = false;
    bool rolling_back = false;
    std::vector<Act> acts;
    std::unordered_map<std::uint64_t, std::size_t> by_number; // act number -> index in `acts`
    Act* find(std::uint64_t n);
};

struct FolderRec {
    std::uint64_t ino = 0;
    std::int64_t btime_ns = 0;
};

struct Header {
    std::string folder; // the path the folder had when last opened: a hint only
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t btime_ns = 0;
    bool created = false; // the launcher made the folder
    bool adopted = false; // the ledger began on a folder that already held files
    bool found = false;   // those files were noted as found (`Book::found`)
};

// Notes of older records already folded in, so that none is folded twice.
struct Folded {
    std::string file; // relative to the launcher folder
    std::string part; // which part of it ("" for all)
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Folded&) const = default;
};

// A file a committed move_out left under a visible name, for the player to hear of.
struct MovedNote {
    std::string from; // the name it had
    MovedBecause why = MovedBecause::Changed;
    Identity id; // the file under its visible name
    bool told = false;
};

class Book {
  public:
    Header header;
    std::map<std::string, FolderRec> folders;
    std::vector<Folded> folded;
    std::map<std::string, std::string> outcomes; // label -> "done" | "undone" | "interrupted"
    std::vector<PendingTx> pending;
    std::vector<std::string> unreadable; // lines kept as they were read
    // The files the folder held when the ledger first met it, as they were then
    // (followed where the ledger itself moved them): only these may ever be told
    // for the game's or a mod's by their bytes.
    std::unordered_map<std::string, Found> found;
    std::map<std::string, MovedNote> moved_out; // visible name -> what went there
    std::uint64_t next_tx = 1;
    std::uint64_t next_act = 1; // act numbers are never reused, so a line names one act

    // Applies one line; false when it is not a line of this format (kept as unreadable).
    bool apply(const Json& line);
    // The lines that rebuild the state (compaction).
    std::vector<std::string> lines() const;

    // Entries, in the order they came; the ones set aside first come first.
    std::vector<const Entry*> live() const;
    Entry* at(std::string_view path);
    const Entry* at(std::string_view path) const;
    void add(Entry e);
    void reserve(std::size_t entries);
    void drop(std::string_view path);
    void move(std::string_view from, const std::string& to, bool new_home);
    PendingTx* tx(std::uint64_t id);

  private:
    // A found file the ledger moved is followed to its new name, as it is there.
    void carry_found(const std::string& from, const std::string& to, const Identity& was,
                     const Identity& now);
    void apply_done(PendingTx& tx, Act& act);
    void apply_undone(PendingTx& tx, Act& act);
    void reindex();

    std::vector<std::optional<Entry>> entries_;
    std::unordered_map<std::string, std::size_t> index_; // path -> slot
    std::size_t dead_ = 0;
};

// Line (de)serialisation shared by the book and the writers.
// Numbers are read as the launcher writes them, whole and in range: a fraction, an
// exponent or a number out of range throws, and its line counts as damaged.
std::uint64_t unsigned_from(const Json& j);
std::int64_t signed_from(const Json& j);
// The object's `key` read by signed_from; `absent` when it has none.
std::int64_t signed_or(const Json& j, const char* key, std::int64_t absent);
Json identity_json(const Identity& id);
Identity identity_from(const Json& j);
Json entry_json(const Entry& e);
Entry entry_from(const Json& j);
Json act_json(std::uint64_t tx, const Act& act);
const char* origin_name(Origin o);
// The parts of a line read back; each throws on what the launcher never writes.
Act::Kind kind_from(const std::string& s);
Act::Why why_from(const std::string& s);
MovedBecause because_from(const std::string& s);
const char* because_name(MovedBecause b);
Meta meta_from(const Json& j);
// A path from the file becomes path components below the folder: plain ones only.
std::string rel_from(const Json& j);

} // namespace vh::ledger
