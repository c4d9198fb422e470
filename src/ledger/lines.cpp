// How the ledger's lines write what it knows, and read it back.
#include <limits>
#include <stdexcept>

#include "core/fs.hpp"
#include "ledger/book.hpp"

namespace vh::ledger {
namespace {

// Each act kind is written under this text, and kind_from reads a line back by comparing against
// the same texts, so renaming one here leaves lines already written under the old text unreadable.
const char* kind_name(Act::Kind k) {
    switch (k) {
    case Act::Kind::Place:
        return "place";
    case Act::Kind::Land:
        return "land";
    case Act::Kind::Move:
        return "move";
    case Act::Kind::Mkdir:
        return "mkdir";
    case Act::Kind::Adopt:
        return "adopt";
    case Act::Kind::Remove:
        return "remove";
    case Act::Kind::Back:
        return "back";
    case Act::Kind::Release:
        return "release";
    case Act::Kind::Rmdir:
        return "rmdir";
    }
    // Reached only for a value outside the listed kinds; no kind is named "", so kind_from never
    // matches it.
    return "";
}

const char* why_name(Act::Why w) {
    switch (w) {
    case Act::Why::Aside:
        return "aside";
    case Act::Why::Rename:
        return "rename";
    case Act::Why::Back:
        return "back";
    case Act::Why::Undo:
        return "undo";
    case Act::Why::Out:
        return "out";
    }
    return "";
}

// An unknown origin text throws instead of falling back to a default, so a line with a misspelt
// origin is never read as an Install file.
Origin origin_from(const std::string& s) {
    for (auto o : {Origin::Install, Origin::Patch, Origin::Mod, Origin::Launcher, Origin::Player})
        if (s == origin_name(o)) return o;
    throw std::runtime_error("origin");
}

// Empty profile, mod and source are left out of the line; meta_from reads an absent key back as
// "", so the Meta comes back equal.
Json meta_json(const Meta& m) {
    Json j = {{"origin", origin_name(m.origin)}};
    if (!m.profile.empty()) j["profile"] = m.profile;
    if (!m.mod.empty()) j["mod"] = m.mod;
    if (!m.source.empty()) j["source"] = m.source;
    return j;
}

} // namespace

// A linear search over the nine kinds, using kind_name as the only spelling; anything else throws.
Act::Kind kind_from(const std::string& s) {
    for (auto k : {Act::Kind::Place, Act::Kind::Land, Act::Kind::Move, Act::Kind::Mkdir, Act::Kind::Adopt,
                   Act::Kind::Remove, Act::Kind::Back, Act::Kind::Release, Act::Kind::Rmdir})
        if (s == kind_name(k)) return k;
    throw std::runtime_error("kind");
}

Act::Why why_from(const std::string& s) {
    for (auto w : {Act::Why::Aside, Act::Why::Rename, Act::Why::Back, Act::Why::Undo, Act::Why::Out})
        if (s == why_name(w)) return w;
    throw std::runtime_error("why");
}

MovedBecause because_from(const std::string& s) {
    if (s == "changed") return MovedBecause::Changed;
    if (s == "older") return MovedBecause::Older;
    throw std::runtime_error("because");
}

// Only Older is written "older"; every other value is written "changed", the two texts
// because_from accepts.
const char* because_name(MovedBecause b) {
    return b == MovedBecause::Older ? "older" : "changed";
}

// A path from the file becomes path components below the folder: plain ones only.
std::string rel_from(const Json& j) {
    auto s = j.get<std::string>();
    // A path the check rejects throws, so the line it is in is not turned into an Entry or an Act.
    if (!fs::is_safe_relative_path(s)) throw std::runtime_error("path");
    return s;
}

// Only "origin" is required (at() throws when it is missing); the other fields default to "".
Meta meta_from(const Json& j) {
    Meta m;
    m.origin = origin_from(j.at("origin").get<std::string>());
    m.profile = j.value("profile", std::string());
    m.mod = j.value("mod", std::string());
    m.source = j.value("source", std::string());
    return m;
}

const char* origin_name(Origin o) {
    switch (o) {
    case Origin::Install:
        return "install";
    case Origin::Patch:
        return "patch";
    case Origin::Mod:
        return "mod";
    case Origin::Launcher:
        return "launcher";
    case Origin::Player:
        return "player";
    }
    return "";
}

// Accepts a JSON integer held as unsigned, or as signed when it is not negative: 5 either way
// gives 5. A negative value such as -1, a fraction or a non-number throws.
std::uint64_t unsigned_from(const Json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(j.get<std::int64_t>());
    throw std::out_of_range("not a whole number of this range");
}

// An unsigned value above the int64 maximum, such as 9223372036854775808, falls through to the
// throw, as does any non-integer.
std::int64_t signed_from(const Json& j) {
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
    } else if (j.is_number_integer()) {
        return j.get<std::int64_t>();
    }
    throw std::out_of_range("not a whole number of this range");
}

// Only an absent key yields `absent`; a key that is present but holds a bad value still throws.
std::int64_t signed_or(const Json& j, const char* key, std::int64_t absent) {
    auto it = j.find(key);
    return it == j.end() ? absent : signed_from(*it);
}

// link, sha256 and gen are written only when they differ from the defaults (false, "", -1), which
// identity_from restores when the key is absent. btime is always written but read with a default
// of 0.
Json identity_json(const Identity& id) {
    Json j = {{"size", id.size},
              {"ino", id.ino},
              {"btime", id.btime_ns},
              {"mtime", id.mtime_ns},
              {"ctime", id.ctime_ns}};
    if (id.link) j["link"] = true;
    if (!id.sha256.empty()) j["sha256"] = id.sha256;
    if (id.generation >= 0) j["gen"] = id.generation;
    return j;
}

Identity identity_from(const Json& j) {
    Identity id;
    id.size = unsigned_from(j.at("size"));
    id.ino = unsigned_from(j.at("ino"));
    id.btime_ns = signed_or(j, "btime", 0);
    id.mtime_ns = signed_from(j.at("mtime"));
    id.ctime_ns = signed_from(j.at("ctime"));
    id.link = j.value("link", false);
    id.sha256 = j.value("sha256", std::string());
    if (j.contains("gen")) {
        // What the file system tells is 32 bits wide.
        auto gen = unsigned_from(j.at("gen"));
        // A value that fits is kept in the int64, so -1 still means the file system gave no
        // generation: 4294967295 is kept, 4294967296 throws.
        if (gen > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("gen");
        id.generation = static_cast<std::int64_t>(gen);
    }
    return id;
}

// home is written only for an entry that waits aside, and untold only for a stray; entry_from
// fills both back in the same way.
Json entry_json(const Entry& e) {
    Json j = {{"path", e.path}};
    if (e.home != e.path) j["home"] = e.home;
    j["origin"] = origin_name(e.origin);
    if (!e.profile.empty()) j["profile"] = e.profile;
    if (!e.mod.empty()) j["mod"] = e.mod;
    if (!e.source.empty()) j["source"] = e.source;
    j["id"] = identity_json(e.id);
    if (e.stray) j["stray"] = true;
    if (e.stray && e.untold) j["untold"] = true;
    return j;
}

Entry entry_from(const Json& j) {
    Entry e;
    e.path = rel_from(j.at("path"));
    // An entry without "home" stands for its own path, so waiting() is false for it.
    e.home = j.contains("home") ? rel_from(j.at("home")) : e.path;
    e.origin = origin_from(j.at("origin").get<std::string>());
    e.profile = j.value("profile", std::string());
    e.mod = j.value("mod", std::string());
    e.source = j.value("source", std::string());
    e.id = identity_from(j.at("id"));
    e.stray = j.value("stray", false);
    // A stray of a ledger from before strays waited to be told was told at once.
    e.untold = e.stray && j.value("untold", false);
    return e;
}

// Every act carries tx, act number, kind and path. A Move adds why, to and always an expect; other
// kinds add expect only when its inode is non-zero, which is treated as "no expected identity".
Json act_json(std::uint64_t tx, const Act& a) {
    Json j = {{"tx", tx}, {"act", a.n}, {"do", kind_name(a.kind)}, {"path", a.path}};
    if (a.kind == Act::Kind::Move) {
        j["why"] = why_name(a.why);
        j["to"] = a.to;
    }
    if (a.kind == Act::Kind::Move || a.expect.ino != 0) j["expect"] = identity_json(a.expect);
    if (!a.temp.empty()) j["temp"] = a.temp;
    // Origin data travels only with acts that bring a file under the launcher's record, and with a
    // move to a visible name, whose origin the player is told of.
    if (a.kind == Act::Kind::Place || a.kind == Act::Kind::Land || a.kind == Act::Kind::Adopt ||
        (a.kind == Act::Kind::Move && a.why == Act::Why::Out))
        j["meta"] = meta_json(a.meta);
    if (a.kind == Act::Kind::Move && a.why == Act::Why::Out) j["because"] = because_name(a.because);
    if (a.since) j["since"] = a.since;
    // An adopted file is taken as it is: the act is its own confirmation.
    if (a.kind == Act::Kind::Adopt) j["id"] = identity_json(a.result);
    return j;
}

} // namespace vh::ledger
