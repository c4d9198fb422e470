/*
 * Tests the credential encryption that ties stored secrets to one machine: encrypt and decrypt
 * take the plaintext or stored text plus a pair of machine-id file paths, from which derive_key
 * builds the key. The fixture writes a fixed identifier into the primary file of a temporary
 * folder before each test, so encrypt and decrypt agree unless a test rewrites or removes those
 * files. The cases pin the stored nonce:ciphertext hex form, the exact error text for each
 * malformed input, the order in which identifier sources are tried, and the encrypt_string and
 * decrypt_string commands built on the same functions.
 */
#include "app/credential_crypto.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "app/command_table.hpp"
#include "app/commands.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace vh::app::credential_crypto {
namespace {

// The single text for every authentication failure, whether from tampering, truncation or a key
// derived from another identifier.
const std::string decryption_failed =
    "Decryption failed \xE2\x80\x94 credentials may have been stored on a different device";

class CredentialCryptoTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    MachineIdFiles ids{dir / "dbus-machine-id", dir / "etc-machine-id"};

    void SetUp() override { test::write_text(ids.primary, "0123456789abcdef0123456789abcdef\n"); }

    // Reports an encryption failure as a test failure and returns an empty string so the caller
    // can go on.
    std::string encrypted(std::string_view plaintext) {
        auto e = encrypt(plaintext, ids);
        EXPECT_TRUE(e) << e.error();
        return e ? *e : std::string();
    }
};

TEST_F(CredentialCryptoTest, RoundTripsAndHasTheStoredForm) {
    const std::vector<std::string> plaintexts = {
        "",      "p",        "correct horse battery staple", "pässwörd ✓ 密码 🎮", std::string(1000, 'z'),
        "a:b:c", "quote\"\n"};
    for (const auto& p : plaintexts) {
        std::string stored = encrypted(p);
        // A 24-hex-digit nonce, the first colon, then hex of the plaintext plus 16 bytes: for "p"
        // that is 2 * (1 + 16) = 34 digits, and the empty plaintext still gives 32.
        const std::regex form("[0-9a-f]{24}:[0-9a-f]{" + std::to_string(2 * (p.size() + 16)) + "}");
        EXPECT_TRUE(std::regex_match(stored, form)) << stored;
        auto back = decrypt(stored, ids);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, p);
    }
}

TEST_F(CredentialCryptoTest, EveryEncryptionUsesAFreshNonce) {
    std::string a = encrypted("hunter2"), b = encrypted("hunter2");
    // Same plaintext and key, yet both the nonce and the whole stored string differ, and each
    // still decrypts.
    EXPECT_NE(a.substr(0, 24), b.substr(0, 24));
    EXPECT_NE(a, b);
    EXPECT_EQ(*decrypt(a, ids), "hunter2");
    EXPECT_EQ(*decrypt(b, ids), "hunter2");
}

TEST_F(CredentialCryptoTest, UpperCaseHexIsAccepted) {
    std::string stored = encrypted("Secret");
    // Upper-cases every character, the colon included, to show hex decoding ignores case.
    for (auto& c : stored)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto upper = decrypt(stored, ids);
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(*upper, "Secret");
}

TEST_F(CredentialCryptoTest, DecryptErrors) {
    const std::string good = encrypted("password");
    const std::string nonce = good.substr(0, 24);
    // Skips index 24, the colon, so sealed is the ciphertext hex alone; flipped_body changes its
    // first digit at index 25.
    const std::string sealed = good.substr(25);
    std::string flipped_tag = good;
    flipped_tag.back() = flipped_tag.back() == '0' ? '1' : '0';
    std::string flipped_body = good;
    flipped_body[25] = flipped_body[25] == '0' ? '1' : '0';
    std::string flipped_nonce = good;
    flipped_nonce[0] = flipped_nonce[0] == '0' ? '1' : '0';

    struct Case {
        std::string stored;
        std::string error;
    };
    // The cases pin the order of checks: a missing colon first, then hex decoding of each half
    // with an odd digit count reported before any bad character, and only then the 12-byte nonce
    // length, so an empty nonce decodes and fails on length. Anything that parses but does not
    // authenticate, including one byte dropped or added, gives decryption_failed.
    const std::vector<Case> cases = {
        {"password", "Invalid encrypted format"},
        {"", "Invalid encrypted format"},
        {"x" + nonce.substr(1) + ":" + sealed, "Nonce decode error: Invalid character 'x' at position 0"},
        {nonce.substr(0, 10) + "g" + nonce.substr(11) + ":" + sealed,
         "Nonce decode error: Invalid character 'g' at position 10"},
        {nonce.substr(0, 23) + ":" + sealed, "Nonce decode error: Odd number of digits"},
        {nonce.substr(0, 22) + "é:" + sealed, "Nonce decode error: Invalid character 'é' at position 22"},
        {nonce.substr(0, 4) + " " + nonce.substr(5) + ":" + sealed,
         "Nonce decode error: Invalid character ' ' at position 4"},
        {nonce + ":" + sealed.substr(0, 5) + "Z" + sealed.substr(6),
         "Ciphertext decode error: Invalid character 'Z' at position 5"},
        {nonce + ":" + sealed.substr(1), "Ciphertext decode error: Odd number of digits"},
        // Only the first ":" splits; a further one is an invalid character of the ciphertext.
        {nonce + ":" + sealed.substr(0, 6) + ":" + sealed.substr(7),
         "Ciphertext decode error: Invalid character ':' at position 6"},
        {nonce + "::" + sealed.substr(1), "Ciphertext decode error: Invalid character ':' at position 0"},
        {nonce + ":" + sealed + ":", "Ciphertext decode error: Odd number of digits"},
        {":" + sealed, "Invalid nonce length: expected 12 bytes, got 0"},
        {nonce.substr(0, 22) + ":" + sealed, "Invalid nonce length: expected 12 bytes, got 11"},
        {nonce + "ab:" + sealed, "Invalid nonce length: expected 12 bytes, got 13"},
        // A ciphertext shorter than the tag, or empty, cannot be authentic.
        {nonce + ":", decryption_failed},
        {nonce + ":" + sealed.substr(0, 30), decryption_failed},
        {flipped_tag, decryption_failed},
        {flipped_body, decryption_failed},
        {flipped_nonce, decryption_failed},
        {good.substr(0, good.size() - 2), decryption_failed},
        {good + "00", decryption_failed},
    };
    for (const auto& c : cases) {
        auto r = decrypt(c.stored, ids);
        ASSERT_FALSE(r) << c.stored;
        EXPECT_EQ(r.error(), c.error) << c.stored;
    }
}

TEST_F(CredentialCryptoTest, NonUtf8PlaintextIsReported) {
    // Encryption accepts these bytes; only decrypt checks UTF-8, and the error gives index 2 as
    // where decoding stops.
    std::string stored = encrypted("ab\xFF\xFE");
    auto r = decrypt(stored, ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "UTF-8 decode error: invalid utf-8 sequence from index 2");
}

TEST_F(CredentialCryptoTest, AnotherMachineCannotDecrypt) {
    std::string stored = encrypted("password");
    // Rewriting the identifier after encrypting yields a different key, so authentication fails.
    test::write_text(ids.primary, "fedcba9876543210fedcba9876543210\n");
    auto r = decrypt(stored, ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), decryption_failed);
}

TEST_F(CredentialCryptoTest, MachineIdSources) {
    // The key is SHA-256 of a fixed label followed by the identifier; compare keys
    // between set-ups instead of restating the label.
    auto key_with = [&](std::optional<std::string> primary, std::optional<std::string> secondary) {
        // Both files are removed first, so each call sees only the set-up passed to it.
        std::filesystem::remove(ids.primary);
        std::filesystem::remove(ids.secondary);
        if (primary) test::write_text(ids.primary, *primary);
        if (secondary) test::write_text(ids.secondary, *secondary);
        return derive_key(ids);
    };
    const auto a = key_with("id-a", std::nullopt);
    EXPECT_EQ(key_with(" \t id-a\n\n", "id-b"), a) << "white space around the identifier is trimmed";
    EXPECT_EQ(key_with("\xE2\x80\x83id-a\xC2\xA0", std::nullopt), a) << "Unicode white space is trimmed too";
    EXPECT_EQ(key_with(std::nullopt, "id-a\n"), a) << "the second file serves when the first is missing";
    EXPECT_EQ(key_with("id-a\xFF", "id-a"), a) << "a first file that is not UTF-8 counts as unreadable";
    // The first file wins when both exist, so swapping their contents changes the key.
    EXPECT_NE(key_with("id-a", "id-b"), key_with("id-b", "id-a"));

    // With neither file present a fixed fallback identifier is used; it differs from both an empty
    // and a real identifier.
    const auto fallback = key_with(std::nullopt, std::nullopt);
    const auto empty = key_with("", "id-a");
    EXPECT_EQ(key_with(" \n\t", "id-a"), empty) << "an all-white-space file is readable and empty";
    EXPECT_NE(empty, a) << "an empty first file does not fall through to the second";
    EXPECT_NE(fallback, empty);
    EXPECT_NE(fallback, a);
    EXPECT_EQ(key_with(std::nullopt, std::nullopt), fallback) << "the fallback identifier is stable";

    // A folder where the file should be cannot be read either.
    std::filesystem::create_directories(ids.primary);
    test::write_text(ids.secondary, "id-a");
    EXPECT_EQ(derive_key(ids), a);
    std::filesystem::remove(ids.primary);
}

TEST_F(CredentialCryptoTest, FallbackIdentifierStillRoundTrips) {
    // Paths that do not exist force the fallback identifier; it still round-trips, while the
    // fixture's real identifier cannot decrypt what it sealed.
    MachineIdFiles none{dir / "none-1", dir / "none-2"};
    auto stored = encrypt("password", none);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*decrypt(*stored, none), "password");
    EXPECT_EQ(decrypt(*stored, ids).error(), decryption_failed);
}

TEST(CredentialCommands, EncryptAndDecryptStrings) {
    test::FakeHost host;
    State state;
    CommandTable table = make_command_table();
    // The credential rows answer inline, so the answer is set before dispatch returns; otherwise
    // the test fails and gets a "no answer" error.
    auto call = [&](const std::string& name, const Json& args) {
        std::optional<Result<Json>> answer;
        table.dispatch(name, args, CommandContext{host, state},
                       [&](Result<Json> r) { answer = std::move(r); });
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : Result<Json>(fail("no answer"));
    };
    auto stored = call("encrypt_string", {{"plaintext", "hunter2"}});
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(stored->is_string());
    EXPECT_EQ(*call("decrypt_string", {{"encrypted", *stored}}), "hunter2");
    // A stored value without a colon fails the format check before any decoding, and the command
    // passes that text through unchanged.
    auto bad = call("decrypt_string", {{"encrypted", "plain"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid encrypted format");
}

} // namespace
} // namespace vh::app::credential_crypto
