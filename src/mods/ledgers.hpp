#pragma once
// The two ledgers the mods commands work through.
//  - The game folder's: the ledger of its install folder, shared with the game
//    commands and with every profile whose game folder it is. It alone tells which
//    files there are a mod's copies (of which profile, mod and file) and what each
//    copy set aside. Its paths: "game/<name>", "game/maps/<name>".
//  - The mods folder's (launcher folder / "mods" / profile): the journal of the
//    commands that change several files of a mod folder at once (committing or
//    discarding a package, importing). Its paths: "<mod id>/<name>". It keeps no
//    entries between commands; the mod folders are the launcher's.
// Opening either settles what a killed command left there.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "core/result.hpp"
#include "ledger/ledger.hpp"
#include "mods/file_ops.hpp"

namespace vh::mods {

// A folder of the game the mods commands copy into: "" the game folder, "maps" its maps folder.
std::string game_rel(std::string_view dir);
// A file in it: "game/<name>", "game/maps/<name>".
std::string game_rel(std::string_view dir, std::string_view name);
// The last component of a ledger path.
std::string leaf_name(std::string_view rel);

// One thing a notice tells: in English (the answer's "notice", the log) and as a
// kind with the names it is about, which the page words in its own language. A line
// made from text alone has no kind: the page shows its English.
struct NoticeLine {
    std::string text;
    std::string kind;
    std::string name;
    std::string as;     // the other name the file goes by, for kinds that have one
    std::string folder; // "game" or "maps", for kinds about a folder of the game
    NoticeLine(std::string english) : text(std::move(english)) {}
    NoticeLine(std::string english, std::string kind, std::string name, std::string as, std::string folder)
        : text(std::move(english)), kind(std::move(kind)), name(std::move(name)), as(std::move(as)),
          folder(std::move(folder)) {}
};

// What a command that did its work tells the player beside its answer: copies it
// left because the player changed them, replaced files back under another name.
// Never a failure: those are answered as errors. Empty when there is nothing to tell.
struct Notice {
    std::vector<NoticeLine> lines;
    // While a command's answer is made (app::answering()), the game folder's ledger
    // whose strays the lines tell, kept open for tell_strays().
    std::shared_ptr<ledger::Ledger> ledger;
    bool empty() const { return lines.empty(); }
    // The lines in English, one each; and joined into one text.
    std::vector<std::string> texts() const;
    std::string text() const;
    void add(const Notice& more) {
        lines.insert(lines.end(), more.lines.begin(), more.lines.end());
        if (!ledger) ledger = more.ledger;
    }
};
// A command's answer with what it tells beside it.
template <class T> struct Noticed {
    T value;
    Notice notice;
};

// The ledger of the game folder's install folder, settled. Without `create` a
// missing install folder answers nothing (there is nothing of the mods' there);
// with it the install folder is made (and recorded as the launcher's). The changes
// made through it pass `ops.gate`. Copies of mods found gone are forgotten first
// (see ledgers.cpp); what that brought back under another name goes to `told`, for
// the answer of the command that opened it.
// The strays it found that no answer has told yet go to `told` too (they are told
// by every command until one that told them has answered: see tell_strays).
Result<std::shared_ptr<ledger::Ledger>> open_game_ledger(const app::InnerState& state,
                                                         const stdfs::path& game, bool create,
                                                         const FileOps& ops, Notice& told);
// Words the notice's strays as they stand now that the command is done (whether their
// name is taken), and has them counted as told once the answer that shows them was
// handed over. For the command's answer, just before it is made.
void tell_strays(Notice& notice);
// The ledger of the profile's mods folder, settled; its changes pass `ops.gate`.
Result<ledger::Ledger> open_mods_ledger(const app::InnerState& state, const stdfs::path& mods_dir,
                                        const FileOps& ops);
// Settles what a killed command left in the profile's mod folders.
Result<> settle_mod_folders(const app::InnerState& state, const stdfs::path& mods_dir);

// The copies a mod of the profile has in a folder of the game (at their names or
// waiting aside), those of one of its files only when `only` is given (compared
// lower-cased), in the order the ledger knows them.
std::vector<ledger::Entry> copies_of(const ledger::Ledger& ledger, std::string_view profile,
                                     std::string_view mod_id, std::string_view dir,
                                     const std::optional<std::string>& only = std::nullopt);

// A copy of the mod's own that waits under its newer copy of the same name (a failed
// command could not take it out): the newer one is what the mod stands for.
bool under_own_copy(ledger::Ledger& ledger, const ledger::Entry& copy);
// Hands the copies of an imported mod (copies_of) over to the player, whose files
// they are: each stays where it is, theirs from now on, and what it replaced comes
// back beside it. One that waits under another mod's copy of its name waits on as
// the player's file and comes back when that copy goes; `told` says so. One that
// waits under the mod's own newer copy goes.
void hand_over(ledger::Ledger& ledger, ledger::Tx& tx, const std::vector<ledger::Entry>& copies,
               Notice& told);

// The lines that tell the player about files a command left or brought back under
// another name: "'<name>' was left in the game folder: it is no longer the copy the
// mod put there." (kind "left") and "The file that '<name>' replaced is back as
// '<other>'." (kind "backAs").
NoticeLine left_text(std::string_view name, std::string_view dir);
NoticeLine back_as_text(std::string_view name, std::string_view shown_as, std::string_view dir);
// "Your 'ui.xml' waits under another mod's copy of it …" (kind "waits"): a file handed
// over to the player while another mod's copy stands on its name.
NoticeLine waits_text(std::string_view name, std::string_view dir);
// "'.ui.xml.aside-…' in the game folder may be your 'ui.xml', set aside …" (kind
// "stray"): a hidden file that no line of the ledger explains (Ledger::reveal_strays);
// kind "strayTaken" when another file the launcher cannot tell stands on its name.
NoticeLine stray_text(const ledger::Ledger::Stray& stray);
// "'<name>' was not imported and stays in the game folder: …" (kind "notImported").
NoticeLine not_imported_text(std::string_view name);
// A commit's report as an answer, after what `told` holds already: what was left and
// what came back under another name are told; an act that failed (a file that could
// not be removed or put back) fails the answer, whose text tells the rest first.
// `name_of` gives the name to show for a ledger path (a hidden name stands for the
// copy's own).
Result<Notice> report_answer(const ledger::CommitReport& report, std::string_view dir,
                             const std::function<std::string(const std::string&)>& name_of, Notice told = {});
// A failure that came after something was told: the notice's lines, then the error.
std::string told_then(const Notice& told, const std::string& error);
// The lines joined into one answer; "" when there are none.
std::string joined(const std::vector<std::string>& lines);

} // namespace vh::mods
