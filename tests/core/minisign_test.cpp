/*
 * Checks the minisign verifier against key pairs and signatures made by the installed minisign
 * command-line tool, and skips every test when that tool is absent. Each test gets its own
 * temporary folder. SetUp makes two passwordless key pairs, a and b, and writes the payload to
 * package.bin. sign() signs that file with a chosen key and returns the .minisig text, which tests
 * pass (as is or edited) to verify, which reads a path, and verify_bytes, which takes the content.
 * The exact error strings are compared, so the wording of the verifier's messages is part of what
 * is checked.
 */
#include "core/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace vh::minisign {
namespace {

namespace stdfs = std::filesystem;

// Key pairs and signatures made by the real minisign tool.
class MinisignTest : public ::testing::Test {
  protected:
    test::TempDir dir;

    // All output is discarded and only the std::system status is returned, so a failing tool shows
    // up as a nonzero value in the assertions.
    static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
    // Single quotes keep the shell from splitting or expanding the temporary path.
    static std::string quoted(const stdfs::path& p) { return "'" + p.string() + "'"; }

    void SetUp() override {
        // The version query fails when minisign cannot be run, which skips the test instead of
        // failing it.
        if (run("minisign -v") != 0) GTEST_SKIP() << "minisign is not installed";
        make_key("a");
        // Key b never signs anything; it only serves as the wrong key for a's signatures.
        make_key("b");
        // Member initializers have already filled payload by now; a test that changes payload must
        // write package.bin again itself, as EmptyFileVerifies does.
        test::write_text(dir / "package.bin", payload);
    }

    void make_key(const std::string& name) {
        // -G makes a key pair and -W stores the secret key without a password, so signing never
        // prompts. ASSERT inside this void helper returns only from make_key.
        ASSERT_EQ(run("minisign -G -W -p " + quoted(dir / (name + ".pub")) + " -s " +
                      quoted(dir / (name + ".key"))),
                  0);
    }
    PublicKey key(const std::string& name) {
        auto k = parse_public_key(test::read_text(dir / (name + ".pub")));
        // On a parse failure the test is marked failed but goes on with an empty PublicKey, so
        // later verify calls fail with their own errors instead of dereferencing an empty result.
        EXPECT_TRUE(k) << k.error();
        return k ? *k : PublicKey{};
    }
    // Signs package.bin; `legacy` makes a signature over the bytes instead of their digest.
    std::string sign(const std::string& key_name, bool legacy = false,
                     const std::string& comment = "v1.2.4") {
        auto sig = dir / "package.bin.minisig";
        // The old signature goes first, so if the tool fails, read_text cannot return the previous
        // signature and hide the failure.
        stdfs::remove(sig);
        // -l asks for the legacy form, -t sets the trusted comment, and -m names the signed file;
        // the tool writes package.bin.minisig beside it.
        EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                      quoted(dir / (key_name + ".key")) + " -t '" + comment + "' -m " +
                      quoted(dir / "package.bin")),
                  0);
        return test::read_text(sig);
    }

    // The explicit length 16 keeps the embedded NUL in the string, and the 70000 'p' bytes bring
    // the payload to 70016 bytes.
    std::string payload = std::string("launcher\0binary\n", 16) + std::string(70000, 'p');
};

TEST_F(MinisignTest, SignaturesFromTheToolVerify) {
    for (bool legacy : {false, true}) {
        std::string sig = sign("a", legacy);
        // The second line is the base64 signature, and its first two characters differ between the
        // two forms. This confirms the tool really produced each kind.
        EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU") << "\"Ed\" or \"ED\" in base64";
        auto file = verify(key("a"), sig, dir / "package.bin");
        EXPECT_TRUE(file) << (file ? "" : file.error());
        // The same signature must pass both by path and by in-memory bytes.
        auto bytes = verify_bytes(key("a"), sig, payload);
        EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    }
}

TEST_F(MinisignTest, EmptyFileVerifies) {
    payload.clear();
    test::write_text(dir / "package.bin", payload);
    auto r = verify(key("a"), sign("a"), dir / "package.bin");
    EXPECT_TRUE(r) << (r ? "" : r.error());
}

TEST_F(MinisignTest, ChangedFilesKeysAndCommentsAreRefused) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = sign("a", legacy);
        // Flips the lowest bit at the first, middle and last byte. For 70016 bytes these are
        // offsets 0, 35008 and 70015.
        for (std::size_t at : {std::size_t{0}, payload.size() / 2, payload.size() - 1}) {
            std::string changed = payload;
            changed[at] ^= 0x01;
            test::write_text(dir / "changed.bin", changed);
            EXPECT_EQ(verify(key("a"), sig, dir / "changed.bin").error(),
                      "the signature does not match the file")
                << at;
            EXPECT_EQ(verify_bytes(key("a"), sig, changed).error(), "the signature does not match the file")
                << at;
        }
        // A byte appended or a byte dropped must fail too, not only a changed byte.
        EXPECT_EQ(verify_bytes(key("a"), sig, payload + "x").error(),
                  "the signature does not match the file");
        EXPECT_EQ(verify_bytes(key("a"), sig, payload.substr(1)).error(),
                  "the signature does not match the file");

        // Key b has a different key id, so the mismatch is reported before any signature check.
        EXPECT_EQ(verify(key("b"), sig, dir / "package.bin").error(),
                  "the signature was made with another key");
        // Same key id, other key: the signature itself must fail.
        PublicKey forged = key("b");
        // Copying a's id onto b's key gets past the id comparison, so the cryptographic check
        // itself has to reject it.
        forged.key_id = key("a").key_id;
        EXPECT_EQ(verify(forged, sig, dir / "package.bin").error(), "the signature does not match the file");

        std::string comment = sig;
        auto at = comment.find("trusted comment: v1.2.4");
        ASSERT_NE(at, std::string::npos);
        // 23 is the length of "trusted comment: v1.2.4", and the replacement is the same length.
        // Only the comment changes, so the file signature still matches and the failure must come
        // from the global signature over the comment.
        comment.replace(at, 23, "trusted comment: v9.9.9");
        EXPECT_EQ(verify(key("a"), comment, dir / "package.bin").error(),
                  "the trusted comment's signature does not match");
    }
}

TEST_F(MinisignTest, TheKeyIdIsComparedBeforeTheFileIsOpened) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = sign("a", legacy);
        // The path does not exist, yet the expected error is the key mismatch rather than "the
        // file could not be opened"; that only holds if the id check runs first.
        EXPECT_EQ(verify(key("b"), sig, dir / "no such file").error(),
                  "the signature was made with another key");
    }
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefused) {
    const std::string sig = sign("a");
    auto lines = [&] {
        std::vector<std::string> out;
        std::string rest = sig;
        // Splits on '\n' only; any text after the last newline is dropped.
        for (std::size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1)) {
            out.push_back(rest.substr(0, nl));
        }
        return out;
    }();
    // The file has four lines: untrusted comment, signature, trusted comment, global signature.
    ASSERT_EQ(lines.size(), 4u);
    // Puts '\n' after every line, including the last, to rebuild the tool's layout.
    auto join = [](std::vector<std::string> l) {
        std::string s;
        for (auto& x : l)
            s += x + "\n";
        return s;
    };
    struct Case {
        std::string text;
        std::string error;
    };
    // Copies the four lines and swaps in one replacement, so each case breaks exactly one thing.
    auto with = [&](std::size_t i, std::string line) {
        auto l = lines;
        l[i] = std::move(line);
        return join(l);
    };
    const std::vector<Case> cases = {
        {"", "the signature file is not in the minisign format"},
        {join({lines[0], lines[1], lines[2]}), "the signature file is not in the minisign format"},
        {with(0, "comment: x"), "the signature file is not in the minisign format"},
        {with(2, "trusted: x"), "the signature file is not in the minisign format"},
        {with(1, "!!!"), "invalid base64"},
        {with(1, lines[1].substr(0, 40)), "the signature has the wrong length"},
        {with(1, "RXQ" + lines[1].substr(3)), "the signature algorithm is not supported"},
        {with(3, lines[3].substr(0, 40)), "the global signature has the wrong length"},
        {with(3, "@@@@"), "invalid base64"},
    };
    for (const auto& c : cases) {
        auto r = verify(key("a"), c.text, dir / "package.bin");
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    // Windows line ends are read like plain ones.
    std::string crlf;
    for (auto& l : lines)
        crlf += l + "\r\n";
    // Every line ends in "\r\n" here, and the signature must still verify.
    auto ok = verify(key("a"), crlf, dir / "package.bin");
    EXPECT_TRUE(ok) << (ok ? "" : ok.error());
    // The right key with a missing path gets as far as opening the file.
    EXPECT_EQ(verify(key("a"), sig, dir / "missing.bin").error(), "the file could not be opened");
}

TEST_F(MinisignTest, PublicKeyForms) {
    const std::string file = test::read_text(dir / "a.pub");
    // Takes 56 characters from the second line of the .pub file: the bare base64 key without its
    // comment line.
    const std::string line = file.substr(file.find('\n') + 1, 56);
    auto from_file = parse_public_key(file);
    auto from_line = parse_public_key(line);
    ASSERT_TRUE(from_file && from_line);
    EXPECT_EQ(from_file->key, from_line->key);
    EXPECT_EQ(from_file->key_id, from_line->key_id);

    // The build setting holds base64 of the whole public-key file.
    ASSERT_EQ(std::system(("base64 -w0 " + quoted(dir / "a.pub") + " > " + quoted(dir / "a.b64")).c_str()),
              0);
    const std::string b64 = test::read_text(dir / "a.b64");
    ASSERT_FALSE(b64.empty());
    auto from_setting = parse_public_key_base64(b64);
    ASSERT_TRUE(from_setting) << from_setting.error();
    EXPECT_EQ(from_setting->key, from_file->key);
    EXPECT_TRUE(verify(*from_setting, sign("a"), dir / "package.bin"));

    // Rejects an empty text, a comment line with no key, base64 far too short, and the real key
    // with its first two characters replaced.
    for (std::string bad : {std::string(""), std::string("untrusted comment: only\n"), std::string("AAAA"),
                            "RX" + line.substr(2)}) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }
}

} // namespace
} // namespace vh::minisign
