/*
 * Checks minisign signatures with libsodium. parse_signature splits a signature file into its
 * lines and decodes the base64 lines into an algorithm tag, key id, Ed25519 signature, trusted
 * comment and global signature. check then verifies the signature over the message, and the global
 * signature over the signature bytes followed by the trusted comment. For "ED" signatures the
 * message is the BLAKE2b digest that Prehasher builds, and for "Ed" it is the data itself. verify
 * streams a file into the digest but reads it whole otherwise, while verify_bytes works on bytes
 * already in memory.
 */
#include "core/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace vh::minisign {
namespace {

// Splits at '\n' and drops one trailing '\r' per line, so "a\r\nb\n" gives {"a","b"}. A final
// newline adds no empty line, but blank lines in the middle stay as empty views. The views point
// into `text`, which must outlive the result.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The function-local static runs sodium_init once, and a failed start answers false on every later
// call. base64_decode calls this before any libsodium use, and parsing goes through it before
// check runs.
bool ensure_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Unkeyed BLAKE2b with a crypto_generichash_BYTES_MAX output, fed in any number of update calls.
// finish is called once, after the last update.
struct Prehasher {
    crypto_generichash_state state;
    Prehasher() { crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX); }
    void update(const void* p, std::size_t n) {
        crypto_generichash_update(&state, static_cast<const unsigned char*>(p), n);
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> finish() {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> out{};
        crypto_generichash_final(&state, out.data(), out.size());
        return out;
    }
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_sig{};
};

// Needs at least four lines: the untrusted comment; base64 of 74 bytes (2-byte tag, 8-byte key id,
// 64-byte signature); the trusted comment; and base64 of the 64-byte global signature. Lines after
// the fourth are ignored.
Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: ")) {
        return fail("the signature file is not in the minisign format");
    }
    auto sig = TRY(base64_decode(lines[1]));
    if (sig.size() != 74) return fail("the signature has the wrong length");
    Signature s;
    // "ED" marks a signature over the digest and "Ed" one over the raw data; any other tag is
    // refused.
    if (sig.compare(0, 2, "ED") == 0) s.prehashed = true;
    else if (sig.compare(0, 2, "Ed") != 0) return fail("the signature algorithm is not supported");
    std::memcpy(s.key_id.data(), sig.data() + 2, 8);
    std::memcpy(s.sig.data(), sig.data() + 10, 64);
    // Keeps every byte after the prefix, since check verifies this text exactly as signed.
    s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
    auto global = TRY(base64_decode(lines[3]));
    if (global.size() != 64) return fail("the global signature has the wrong length");
    std::memcpy(s.global_sig.data(), global.data(), 64);
    return s;
}

// Both verifications must pass; a mismatching key id fails before any Ed25519 work.
Result<> check(const PublicKey& key, const Signature& s, const unsigned char* message, std::size_t size) {
    if (s.key_id != key.key_id) return fail("the signature was made with another key");
    if (crypto_sign_verify_detached(s.sig.data(), message, size, key.key.data()) != 0) {
        return fail("the signature does not match the file");
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, so an
    // edited comment fails here even when the file signature holds.
    std::string global(reinterpret_cast<const char*>(s.sig.data()), s.sig.size());
    global += s.trusted_comment;
    if (crypto_sign_verify_detached(s.global_sig.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return fail("the trusted comment's signature does not match");
    }
    return {};
}

} // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (!ensure_sodium()) return fail("libsodium could not be initialised");
    // Decoded data is never longer than its base64 text, so text.size() bytes suffice; the string
    // is cut to `len` afterwards.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail("invalid base64");
    }
    out.resize(len);
    return out;
}

// Takes the first non-empty line that is not an untrusted comment. 42 bytes are the 2-byte "Ed"
// tag, the 8-byte key id and the 32-byte Ed25519 key. With no such line b64 stays empty and cannot
// give 42 bytes.
Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    std::string_view b64;
    for (auto line : lines) {
        if (!line.empty() && !line.starts_with("untrusted comment:")) {
            b64 = line;
            break;
        }
    }
    auto raw = TRY(base64_decode(b64));
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) return fail("not a minisign public key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw.data() + 2, 8);
    std::memcpy(k.key.data(), raw.data() + 10, 32);
    return k;
}

// Two decodes: the outer base64 gives the file text, whose own base64 line is then decoded by
// parse_public_key.
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
    return parse_public_key(TRY(base64_decode(base64_of_file)));
}

Result<> verify_bytes(const PublicKey& key, std::string_view signature_text, std::string_view bytes) {
    auto s = TRY(parse_signature(signature_text));
    if (s.prehashed) {
        Prehasher h;
        h.update(bytes.data(), bytes.size());
        auto digest = h.finish();
        return check(key, s, digest.data(), digest.size());
    }
    return check(key, s, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<> verify(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file) {
    auto s = TRY(parse_signature(signature_text));
    // Before the file is opened: a signature of another key costs no read of a large file.
    if (s.key_id != key.key_id) return fail("the signature was made with another key");
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("the file could not be opened");
    if (s.prehashed) {
        Prehasher h;
        // The file is hashed in 64 KiB chunks, so a prehashed check never holds the whole file.
        std::vector<char> buf(1 << 16);
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            // The last read is usually short and sets failbit; gcount still counts the bytes it
            // delivered.
            if (in.gcount() > 0) h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
        }
        // Reaching the end leaves eof and fail set, which is expected; only bad() means a read
        // error.
        if (in.bad()) return fail("the file could not be read");
        auto digest = h.finish();
        return check(key, s, digest.data(), digest.size());
    }
    // Plain "Ed" signatures sign the whole message, so the file is read into memory in full.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return check(key, s, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace vh::minisign
