/*
 * Seals strings with AES-256-GCM through OpenSSL under a key bound to this machine, and offers
 * this as the sync commands encrypt_string and decrypt_string. derive_key hashes a fixed label
 * plus the first readable identifier. encrypt draws a fresh nonce per call and writes the nonce
 * and sealed bytes as lowercase hex joined by a colon. decrypt reverses that and checks the
 * 16-byte tag before returning text, so a value opens only where the same identifier is read.
 */
#include "app/credential_crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"

namespace vh::app {
namespace credential_crypto {
namespace {

constexpr std::string_view key_label = "vornhold2-launcher-credential-k";
static_assert(key_label.size() == 31);
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

// Used when neither file yields an identifier; substr cuts the 13 joined characters down to 11.
std::string fallback_machine_id() {
    // Eleven characters, assembled at run time rather than stored whole.
    std::string id = "vh";
    id += "-";
    id += "no-machine";
    return id.substr(0, 11);
}

// A missing file or non-UTF-8 bytes give nothing, which moves derive_key on to the next source;
// trimming means a trailing newline does not change the key.
std::optional<std::string> read_id(const std::filesystem::path& path) {
    auto bytes = fs::read_file(path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    return std::string(text::trim_unicode(*bytes));
}

// Reports the oldest queued OpenSSL error, truncated to fit buf.
std::string openssl_error() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "unspecified error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

std::array<std::uint8_t, 32> derive_key(const MachineIdFiles& files) {
    auto id = read_id(files.primary);
    if (!id) id = read_id(files.secondary);
    if (!id) id = fallback_machine_id();
    std::string material(key_label);
    material += *id;
    return hash::sha256(material);
}

Result<std::string> encrypt(std::string_view plaintext, const MachineIdFiles& files) {
    auto key = derive_key(files);
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
        return fail("Cipher init error: " + openssl_error());
    }
    std::array<std::uint8_t, nonce_size> nonce{};
    // GCM must never reuse a nonce under one key, so each call draws a new one and the same text
    // seals differently each time.
    if (RAND_bytes(nonce.data(), nonce_size) != 1) return fail("Encryption error: " + openssl_error());
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) != 1) {
        return fail("Encryption error: " + openssl_error());
    }
    // The ciphertext keeps the plaintext's length and the tag follows it. For example, 5 plaintext
    // bytes give 21 sealed bytes, written as 24 nonce digits, a colon and 42 digits. An empty
    // plaintext skips the update and leaves the tag alone.
    std::string out(plaintext.size() + tag_size, '\0');
    int len = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1) {
        return fail("Encryption error: " + openssl_error());
    }
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, o + plaintext.size()) != 1) {
        return fail("Encryption error: " + openssl_error());
    }
    return text::hex_lower(nonce.data(), nonce.size()) + ":" + text::hex_lower(out.data(), out.size());
}

Result<std::string> decrypt(std::string_view stored, const MachineIdFiles& files) {
    auto colon = stored.find(':');
    if (colon == std::string_view::npos) return fail("Invalid encrypted format");
    auto nonce = text::hex_decode(stored.substr(0, colon));
    if (!nonce) return fail("Nonce decode error: " + nonce.error());
    auto sealed = text::hex_decode(stored.substr(colon + 1));
    if (!sealed) return fail("Ciphertext decode error: " + sealed.error());
    // Checked before the cipher is set up: a wrong nonce length must never reach it.
    if (nonce->size() != nonce_size) {
        return fail("Invalid nonce length: expected 12 bytes, got " + std::to_string(nonce->size()));
    }
    auto key = derive_key(files);
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) != 1) {
        return fail("Cipher init error: " + openssl_error());
    }
    static constexpr std::string_view failed =
        "Decryption failed \xE2\x80\x94 credentials may have been stored on a different device";
    // From here on every failure shares one message, so a wrong key and damaged data look alike.
    if (sealed->size() < tag_size) return fail(std::string(failed));
    std::size_t body = sealed->size() - tag_size;
    std::string plain(body, '\0');
    int len = 0;
    if (body > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                      sealed->data(), static_cast<int>(body)) != 1) {
        return fail(std::string(failed));
    }
    // The last 16 bytes are the tag; DecryptFinal fails unless it matches the key, nonce and
    // ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, sealed->data() + body) != 1) {
        return fail(std::string(failed));
    }
    int fin = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
        return fail(std::string(failed));
    }
    // Authentic text that is not UTF-8 is still refused, naming the index of the first bad byte.
    if (auto bad = text::first_invalid_utf8(plain)) {
        return fail("UTF-8 decode error: invalid utf-8 sequence from index " + std::to_string(*bad));
    }
    return plain;
}

} // namespace credential_crypto

void register_crypto_commands(CommandTable& table) {
    // Both commands use the default identifier paths; errors reach the page through TRY.
    table.add_sync("encrypt_string", [](CommandContext&, const Args& args) -> Result<Json> {
        auto plaintext = TRY(args.required<std::string>("plaintext"));
        return TRY(credential_crypto::encrypt(plaintext));
    });
    table.add_sync("decrypt_string", [](CommandContext&, const Args& args) -> Result<Json> {
        auto encrypted = TRY(args.required<std::string>("encrypted"));
        return TRY(credential_crypto::decrypt(encrypted));
    });
}

} // namespace vh::app
