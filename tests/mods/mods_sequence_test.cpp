// Random sequences of the mods commands, as the page would send them and with the
// records kept in step or left stale, some stopped half-way, from two profiles that
// share one game folder, over a game folder that holds the player's own files, some
// named like mod files or like the launcher's hidden and temporary files, and in some
// runs a maps folder or a map that is a link to elsewhere. Now and then the player
// replaces one of the launcher's copies by a file of their own: a new file with the
// same bytes, or a hard link to another of their files. After every step each player
// file that no enabled mod replaces is there unchanged and visible; once everything
// is switched off and removed, every player file is back as it was.
#include <random>
#include <sstream>

#include "core/hash.hpp"
#include "mods/enable.hpp"
#include "mods/game_files.hpp"
#include "mods/load_order.hpp"
#include "mods/names.hpp"
#include "mods_fixture.hpp"

namespace vh::test {
namespace {

using app::Json;
using Files = std::map<std::string, std::string>;

const Files player_files = {
    {"hud.qvz", "player: hud"},
    {"Hud-2.qvz", "player: Hud-2, a load-order name"},
    {"Hud-9.qvz", "player: Hud-9"},
    {"resources7-_hud.qvz", "player: another tool's archive"},
    {"resources2-_hud.qvz", "player: under a mod's exact name"},
    {"resources_hud-2.qvz", "player: the older naming"},
    {"ui.xml", "player: ui"},
    {"hud.xml", "player: hud xml"},
    {"readme.txt", "player: readme"},
    {"notes.txt", "player: notes"},
    {"maps/arena.map", "player: arena"},
    {".ui.xml.aside-0000abcd", "player: named like a set-aside file"},
    {".notes.txt.part-12", "player: named like a temporary"},
    {"maps/.arena.map.part-3", "player: named like a temporary"},
};
// Files the scan offers for import.
const std::vector<std::string> importable = {"resources7-_hud.qvz", "resources_hud-2.qvz", "ui.xml",
                                             "hud.xml"};

struct ModSpec {
    std::string id;
    bool map;
    std::vector<std::string> files;
    std::string profile = "latest";
};
// The same mod may be installed for both profiles: "a" is, with its own copies each.
const std::vector<ModSpec> catalogue = {
    {"a", false, {"Hud.qvz", "ui.xml"}},         {"b", false, {"resources_hud.qvz", "ui.xml", "readme.txt"}},
    {"c", false, {"Hud.qvz", "hud.xml"}},        {"arena", true, {"arena.map"}},
    {"a", false, {"Hud.qvz", "ui.xml"}, "beta"}, {"d", false, {"hud.xml", "ui.xml"}, "beta"},
    {"arena", true, {"arena.map"}, "beta"},
};

struct Mod {
    std::string id;
    bool map = false;
    bool custom = false;
    bool folder = true; // the mod folder is still there
    bool enabled = false;
    std::uint32_t order = 0;
    int version = 0;
    std::vector<std::string> files;
    std::set<std::string> off; // files switched off one by one
    // Game names (below the game folder) its copies may occupy: a player's file
    // under one of them may be replaced for now.
    std::set<std::string> occupied;
    std::string profile = "latest";
};

class ModsSequenceTest : public ModsFixture {
  protected:
    // Every file below a folder (none when it is missing) with its content.
    static Files elsewhere_files(const stdfs::path& folder) {
        Files out;
        std::error_code ec;
        for (auto it = stdfs::recursive_directory_iterator(folder, ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) out[it->path().lexically_relative(folder).string()] = get(it->path());
        }
        return out;
    }

    void SetUp() override {
        ModsFixture::SetUp();
        // Both profiles on the latest profile's usual folder.
        auto shared = game_dir().parent_path().string();
        state.inner().settings.profile_locations["latest"] = shared;
        state.inner().settings.profile_locations["beta"] = shared;
    }

    std::mt19937 rng;
    Files expected; // the player's files by name: those they had, and those they made since
    std::vector<Mod> mods;
    std::set<std::string> imported; // player files taken into an imported mod
    std::vector<std::string> log;
    int custom_count = 0;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    Json args(const Mod& m, Json extra = Json::object()) {
        Json a = {{"profile", m.profile}, {"modId", m.id}};
        for (auto& [k, v] : extra.items())
            a[k] = v;
        return a;
    }
    std::string content(const Mod& m, const std::string& file) const {
        return m.profile + "/" + m.id + ": " + file + " v" + std::to_string(m.version);
    }
    std::string game_name(const Mod& m, const std::string& file, std::uint32_t order) const {
        if (m.map) return "maps/" + file;
        return mods::has_suffix(mods::lower(file), ".qvz") ? mods::make_ordered_filename(file, order) : file;
    }
    bool copied_by_enable_mod(const std::string& file) const {
        auto l = mods::lower(file);
        return mods::has_suffix(l, ".qvz") || mods::has_suffix(l, ".xml");
    }
    std::uint32_t next_order(const std::string& profile = "latest") const {
        std::uint32_t top = 0;
        for (const auto& m : mods)
            if (!m.map && m.profile == profile) top = std::max(top, m.order);
        return top + 1;
    }

    void save_manifest() {
        for (const char* profile : {"latest", "beta"})
            save_manifest(profile);
    }
    void save_manifest(const std::string& profile) {
        Json list = Json::array();
        for (const auto& m : mods) {
            if (m.profile != profile) continue;
            Json files = Json::array();
            for (const auto& f : m.files) {
                // The page records each file's hash when it installs it.
                files.push_back({{"filename", f},
                                 {"hash", m.custom ? "" : hash::sha256_hex(content(m, f))},
                                 {"type", mods::file_type_of(f)},
                                 {"enabled", !m.off.contains(f)}});
            }
            list.push_back({{"id", m.id},
                            {"name", m.id},
                            {"author", "x"},
                            {"installedVersion", "1"},
                            {"enabled", m.enabled},
                            {"loadOrder", m.order},
                            {"files", files},
                            {"isCustom", m.custom},
                            {"isMap", m.map},
                            {"installedAt", "t"}});
        }
        auto r = call("save_mod_manifest",
                      {{"profile", profile}, {"manifest", {{"version", 1u}, {"mods", list}}}});
        ASSERT_TRUE(r) << r.error();
    }
    void write_folder(const Mod& m) {
        stdfs::remove_all(mod_dir(m.id, m.profile));
        for (const auto& f : m.files)
            put(mod_dir(m.id, m.profile) / f, content(m, f));
    }

    // Runs one command, with the real file operations or killed after some changes.
    Result<Json> run(const std::string& command, const Json& a, const mods::FileOps* ops) {
        if (!ops) return call(command, a);
        auto profile = a["profile"].get<std::string>();
        auto id = a["modId"].get<std::string>();
        auto to_json = [](auto r) -> Result<Json> {
            if (!r) return fail(r.error());
            return Json(nullptr);
        };
        if (command == "enable_mod")
            return to_json(mods::enable_mod(state, profile, id, a["loadOrder"], std::nullopt, *ops));
        if (command == "disable_mod") return to_json(mods::disable_mod(state, profile, id, *ops));
        if (command == "enable_mod_file")
            return to_json(mods::enable_mod_file(state, profile, id, a["filename"].get<std::string>(),
                                                 a["loadOrder"], *ops));
        if (command == "disable_mod_file")
            return to_json(
                mods::disable_mod_file(state, profile, id, a["filename"].get<std::string>(), *ops));
        if (command == "enable_map") return to_json(mods::enable_map(state, profile, id, *ops));
        if (command == "disable_map") return to_json(mods::disable_map(state, profile, id, *ops));
        if (command == "uninstall_mod") return to_json(mods::uninstall_mod(state, profile, id, *ops));
        if (command == "uninstall_map") return to_json(mods::uninstall_map(state, profile, id, *ops));
        if (command == "reorder_mod")
            return to_json(mods::reorder_mod(state, profile, id, a["oldLoadOrder"], a["newLoadOrder"], *ops));
        if (command == "restore_mod_filenames")
            return to_json(mods::restore_mod_filenames(state, profile, id, a["loadOrder"], *ops));
        ADD_FAILURE() << "no killable form of " << command;
        return fail("?");
    }

    std::string describe() const {
        std::ostringstream out;
        for (std::size_t i = 0; i < log.size(); ++i)
            out << "  " << i + 1 << ". " << log[i] << "\n";
        return out.str();
    }

    // Every player file that no mod may have replaced is there, unchanged.
    bool check(std::uint32_t seed, bool all_off) {
        std::set<std::string> occupied;
        for (const auto& m : mods)
            occupied.insert(m.occupied.begin(), m.occupied.end());
        for (const auto& [name, content] : expected) {
            if (imported.contains(name) || occupied.contains(name)) continue;
            auto path = game_dir() / name;
            std::string found = stdfs::exists(path) ? get(path) : "<missing>";
            if (found != content) {
                ADD_FAILURE() << "seed " << seed << (all_off ? ", after everything was switched off" : "")
                              << ": the player's " << name << " holds \"" << found << "\"\nsequence:\n"
                              << describe();
                return false;
            }
        }
        return true;
    }

    // One step of the page: a command chosen at random among those that make sense.
    void step() {
        const mods::FileOps* ops = nullptr;
        std::unique_ptr<KillOps> killer;
        int budget = -1;
        if (chance(0.2)) {
            budget = pick(8);
            killer = std::make_unique<KillOps>(budget);
            ops = killer.get();
        }
        auto note = [&](std::string text) {
            if (budget >= 0) text += " (killed after " + std::to_string(budget) + " changes)";
            log.push_back(std::move(text));
        };
        std::vector<Mod*> installed, with_folder;
        for (auto& m : mods) {
            installed.push_back(&m);
            if (m.folder) with_folder.push_back(&m);
        }
        int what = pick(12);
        // install a mod from its package, then switch it on as the page does
        if (what == 0 || installed.empty()) {
            std::vector<const ModSpec*> free;
            for (const auto& spec : catalogue) {
                bool there = false;
                for (const auto& m : mods)
                    there = there || (m.id == spec.id && m.profile == spec.profile);
                if (!there) free.push_back(&spec);
            }
            if (free.empty()) return;
            const auto& spec = *free[pick(static_cast<int>(free.size()))];
            Mod m{spec.id, spec.map,   false, true, false,       spec.map ? 0u : next_order(spec.profile),
                  0,       spec.files, {},    {},   spec.profile};
            write_folder(m);
            mods.push_back(m);
            note("install " + m.profile + "/" + m.id + (m.map ? " (map)" : " at " + std::to_string(m.order)));
            enable(mods.back(), ops, note);
            return;
        }
        Mod& m = *installed[pick(static_cast<int>(installed.size()))];
        switch (what) {
        case 1: // switch on
        case 2:
            if (!m.folder) return;
            enable(m, ops, note);
            return;
        case 3: { // switch off
            auto r = run(m.map ? "disable_map" : "disable_mod", args(m), ops);
            note(std::string(m.map ? "disable_map " : "disable_mod ") + m.profile + "/" + m.id +
                 (r ? "" : ": " + r.error()));
            if (r) {
                m.enabled = false;
                m.occupied.clear();
            }
            return;
        }
        case 4: { // one file on or off
            if (m.map || m.files.empty()) return;
            const auto file = m.files[pick(static_cast<int>(m.files.size()))];
            if (m.off.contains(file) || !m.enabled) {
                if (!m.folder) return;
                auto r = run("enable_mod_file", args(m, {{"filename", file}, {"loadOrder", m.order}}), ops);
                note("enable_mod_file " + m.profile + "/" + m.id + " " + file + (r ? "" : ": " + r.error()));
                m.occupied.insert(game_name(m, file, m.order));
                if (r) m.off.erase(file);
            } else {
                auto r = run("disable_mod_file", args(m, {{"filename", file}}), ops);
                note("disable_mod_file " + m.profile + "/" + m.id + " " + file + (r ? "" : ": " + r.error()));
                if (r) {
                    m.off.insert(file);
                    std::erase_if(m.occupied, [&](const std::string& n) {
                        return n == file || (mods::has_suffix(mods::lower(file), ".qvz") &&
                                             n == game_name(m, file, m.order));
                    });
                }
            }
            break;
        }
        case 5: { // move in the load order
            if (m.map || m.custom) return;
            std::uint32_t to = 1 + static_cast<std::uint32_t>(pick(6));
            for (const auto& other : mods)
                if (&other != &m && other.profile == m.profile && other.order == to) return;
            auto r = run("reorder_mod", args(m, {{"oldLoadOrder", m.order}, {"newLoadOrder", to}}), ops);
            note("reorder_mod " + m.profile + "/" + m.id + " " + std::to_string(m.order) + " -> " +
                 std::to_string(to) + (r ? "" : ": " + r.error()));
            // Each copy under its name for the old order goes to its name for the new one.
            std::set<std::string> renamed;
            for (const auto& name : m.occupied) {
                bool archive = false;
                for (const auto& f : m.files) {
                    if (mods::has_suffix(mods::lower(f), ".qvz") && name == game_name(m, f, m.order)) {
                        renamed.insert(game_name(m, f, to));
                        archive = true;
                    }
                }
                if (!archive) renamed.insert(name);
            }
            if (killer) {
                m.occupied.insert(renamed.begin(), renamed.end()); // somewhere between the two
            } else if (r) {
                m.occupied = std::move(renamed);
            }
            if (r) m.order = to;
            break;
        }
        case 6: { // a new version from the web service
            if (!m.folder || m.custom) return;
            ++m.version;
            if (m.files.size() > 1 && chance(0.3)) m.files.pop_back();
            write_folder(m);
            note("update " + m.profile + "/" + m.id + " to v" + std::to_string(m.version));
            if (m.enabled) enable(m, ops, note);
            break;
        }
        case 7: // removed from the launcher
            remove(m, ops, note);
            return;
        case 8: { // the mod folder disappears behind the launcher's back
            if (!m.folder || m.custom) return;
            stdfs::remove_all(mod_dir(m.id, m.profile));
            m.folder = false;
            note("mod folder of " + m.profile + "/" + m.id + " deleted by hand");
            break;
        }
        case 9: { // import some of the player's files (never killed here)
            budget = -1;
            std::vector<std::string> names;
            std::set<std::string> occupied;
            for (const auto& other : mods)
                occupied.insert(other.occupied.begin(), other.occupied.end());
            for (const auto& name : importable) {
                if (!imported.contains(name) && !occupied.contains(name) &&
                    stdfs::exists(game_dir() / name) && get(game_dir() / name) == expected.at(name) &&
                    chance(0.5))
                    names.push_back(name);
            }
            if (names.empty()) return;
            Mod x{"custom-" + std::to_string(++custom_count),
                  false,
                  true,
                  true,
                  false,
                  next_order(),
                  0,
                  names,
                  {},
                  {}};
            Json list = Json::array();
            for (const auto& n : names)
                list.push_back(n);
            auto r = call("import_mod_files", args(x, {{"filenames", list}}));
            note("import " + Json(names).dump() + " as " + x.id + (r ? "" : ": " + r.error()));
            if (!r) return;
            imported.insert(names.begin(), names.end());
            mods.push_back(x);
            enable(mods.back(), ops, note);
            break;
        }
        case 10: // the player puts a file of their own in place of a copy
            budget = -1;
            replace_a_copy(m, note);
            return;
        default: { // nothing but a restart: the next command settles what was left
            budget = -1;
            auto r = call("disable_mod", {{"profile", "latest"}, {"modId", "nothing-installed"}});
            note("restart");
            EXPECT_TRUE(r) << r.error();
            break;
        }
        }
        if (chance(0.8)) save_manifest();
    }

    void enable(Mod& m, const mods::FileOps* ops, const std::function<void(std::string)>& note) {
        Result<Json> r;
        if (m.map) {
            r = run("enable_map", args(m), ops);
        } else {
            r = run("enable_mod", args(m, {{"loadOrder", m.order}}), ops);
        }
        note(std::string(m.map ? "enable_map " : "enable_mod ") + m.profile + "/" + m.id +
             (r ? "" : ": " + r.error()));
        for (const auto& f : m.files)
            if (m.map || copied_by_enable_mod(f)) m.occupied.insert(game_name(m, f, m.order));
        if (r) {
            m.enabled = true;
            m.off.clear();
        }
        if (chance(0.8)) save_manifest();
    }

    // The player deletes one of the mod's copies in the game folder and puts their own
    // file at its name: a new file with the copy's very bytes, or a hard link to
    // another file of theirs holding them. It is theirs for good. The next command
    // tells so, and brings back what the copy had replaced beside it.
    void replace_a_copy(Mod& m, const std::function<void(std::string)>& note) {
        if (m.map || m.custom || !m.enabled) return;
        std::vector<std::pair<std::string, std::string>> candidates; // (game name, the copy's bytes)
        for (const auto& f : m.files) {
            auto name = game_name(m, f, m.order);
            if (!copied_by_enable_mod(f) || m.off.contains(f) || !m.occupied.contains(name) ||
                imported.contains(name) || !stdfs::is_regular_file(game_dir() / name) ||
                get(game_dir() / name) != content(m, f))
                continue;
            candidates.emplace_back(name, content(m, f));
        }
        if (candidates.empty()) return;
        const auto [name, bytes] = candidates[pick(static_cast<int>(candidates.size()))];
        bool link = chance(0.5);
        stdfs::remove(game_dir() / name);
        if (link) {
            auto mine = "mine-" + std::to_string(log.size()) + ".txt";
            put(game_dir() / mine, bytes);
            stdfs::create_hard_link(game_dir() / mine, game_dir() / name);
            expected[mine] = bytes;
        } else {
            put(game_dir() / name, bytes);
        }
        m.occupied.erase(name);
        auto had = expected.find(name);
        std::optional<std::string> original;
        if (had != expected.end()) original = had->second;
        expected[name] = bytes;
        note("the player replaces " + m.profile + "/" + m.id + "'s copy " + name +
             (link ? " by a hard link" : " by a new file with its bytes"));

        auto r = call("disable_mod", {{"profile", "latest"}, {"modId", "nothing-installed"}});
        note("restart" + (r ? " told: " + (r->is_object() ? (*r)["notice"].get<std::string>() : "nothing")
                            : ": " + r.error()));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_object() && (*r)["notice"].get<std::string>().find(
                                          "'" + name + "' was left in the game folder") != std::string::npos)
            << "the answer says the file is the player's\nsequence:\n"
            << describe();
        if (!original) return;
        // What the copy replaced is visible again, under the first free name beside it.
        for (const auto& shown : {name + ".original", name + ".original-2", name + ".original-3"}) {
            if (expected.contains(shown) || !stdfs::exists(game_dir() / shown)) continue;
            expected[shown] = *original;
            return;
        }
        ADD_FAILURE() << "the file that " << name << " replaced did not come back\nsequence:\n" << describe();
    }

    // Removal as the page does it; an imported mod is released: its files stay in the game.
    void remove(Mod& m, const mods::FileOps* ops, const std::function<void(std::string)>& note) {
        Result<Json> r;
        if (m.custom) {
            // Every file not in the game goes back first: those switched off one by one
            // and, for a mod switched off as a whole, all of them.
            r = Json(nullptr);
            for (const auto& f : m.files) {
                if (m.enabled && !m.off.contains(f)) continue;
                if (r) r = call("enable_mod_file", args(m, {{"filename", f}, {"loadOrder", m.order}}));
            }
            if (r) r = run("restore_mod_filenames", args(m, {{"loadOrder", m.order}}), ops);
            if (r) r = call("delete_mod_files", args(m));
            note("remove-only " + m.profile + "/" + m.id + (r ? "" : ": " + r.error()));
            if (!r) return;
            for (const auto& f : m.files)
                imported.erase(f);
        } else {
            r = run(m.map ? "uninstall_map" : "uninstall_mod", args(m), ops);
            note(std::string(m.map ? "uninstall_map " : "uninstall_mod ") + m.profile + "/" + m.id +
                 (r ? "" : ": " + r.error()));
            if (!r) return;
        }
        std::string id = m.id, profile = m.profile;
        std::erase_if(mods, [&](const Mod& x) { return x.id == id && x.profile == profile; });
        if (chance(0.8)) save_manifest();
    }
};

TEST_F(ModsSequenceTest, PlayersFilesSurviveAnySequenceOfModsCommands) {
    // Where the player's links point: nothing may be written there.
    const auto elsewhere = tmp.path() / "elsewhere";
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        stdfs::remove_all(mods_dir());
        stdfs::remove_all(game_dir());
        stdfs::remove_all(elsewhere);
        for (const auto& [name, c] : player_files)
            put(game_dir() / name, c);
        expected = player_files;
        // Every third run the player's maps folder is a link to a folder elsewhere (which
        // holds their maps); in the next, their arena map is a link to a file elsewhere.
        std::map<std::string, stdfs::path> links; // game name -> where it points
        if (seed % 3 == 0) {
            stdfs::create_directories(elsewhere);
            stdfs::rename(game_dir() / "maps", elsewhere / "maps");
            stdfs::create_directory_symlink(elsewhere / "maps", game_dir() / "maps");
            links["maps"] = elsewhere / "maps";
        } else if (seed % 3 == 1) {
            put(elsewhere / "arena.map", player_files.at("maps/arena.map"));
            stdfs::remove(game_dir() / "maps/arena.map");
            stdfs::create_symlink(elsewhere / "arena.map", game_dir() / "maps/arena.map");
            links["maps/arena.map"] = elsewhere / "arena.map";
        }
        const auto outside_before = elsewhere_files(elsewhere);
        rng.seed(seed);
        mods.clear();
        imported.clear();
        log.clear();
        bool ok = true;
        for (int i = 0; i < 25 && ok; ++i) {
            auto steps = log.size();
            step();
            bool killed = false;
            for (auto j = steps; j < log.size(); ++j)
                killed = killed || log[j].find("(killed") != std::string::npos;
            if (killed) {
                // Started again: the next command finds what the killed one left.
                auto r = call("disable_mod", {{"profile", "latest"}, {"modId", "nothing-installed"}});
                log.push_back("restart");
                EXPECT_TRUE(r) << r.error();
            }
            ok = check(seed, false);
        }
        if (!ok) continue;
        // Everything off and out, with the real file operations.
        // Imported mods last: their files get their own names back once no copy stands there.
        std::stable_partition(mods.begin(), mods.end(), [](const Mod& m) { return !m.custom; });
        while (!mods.empty()) {
            auto before = mods.size();
            auto& m = mods.front();
            if (!m.custom) {
                auto r = call(m.map ? "disable_map" : "disable_mod", args(m));
                log.push_back("final disable " + m.profile + "/" + m.id + (r ? "" : ": " + r.error()));
                EXPECT_TRUE(r) << "seed " << seed << ": " << r.error() << "\nsequence:\n" << describe();
                m.occupied.clear();
            }
            remove(m, nullptr, [&](std::string text) { log.push_back("final " + text); });
            if (mods.size() == before) {
                ADD_FAILURE() << "seed " << seed << ": could not remove " << m.id << "\nsequence:\n"
                              << describe();
                break;
            }
        }
        if (!check(seed, true)) continue;
        // The links are still the player's links, and nothing was written where they point.
        for (const auto& [name, target] : links) {
            EXPECT_TRUE(stdfs::is_symlink(game_dir() / name)) << "seed " << seed << ": " << name;
            EXPECT_EQ(stdfs::read_symlink(game_dir() / name), target) << "seed " << seed << ": " << name;
        }
        EXPECT_EQ(elsewhere_files(elsewhere), outside_before) << "seed " << seed << "\nsequence:\n"
                                                              << describe();
        // Nothing else is left behind, hidden or not.
        std::map<std::string, std::string> left;
        std::error_code ec;
        // (Through the player's maps folder link too: it is where their maps are.)
        for (auto it = stdfs::recursive_directory_iterator(
                 game_dir(), stdfs::directory_options::follow_directory_symlink, ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file())
                left[it->path().lexically_relative(game_dir()).string()] = get(it->path());
        }
        EXPECT_EQ(left, expected) << "seed " << seed << "\nsequence:\n" << describe();
    }
}

} // namespace
} // namespace vh::test
