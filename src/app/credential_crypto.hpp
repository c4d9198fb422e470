#pragma once
// Stored passwords, encrypted with AES-256-GCM under a key bound to this machine.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vh::app {

class CommandTable;

namespace credential_crypto {

// Where the machine identifier is read from; tests point these elsewhere.
struct MachineIdFiles {
    std::filesystem::path primary = "/var/lib/dbus/machine-id";
    std::filesystem::path secondary = "/etc/machine-id";
};

std::array<std::uint8_t, 32> derive_key(const MachineIdFiles& files = {});
// "<24 hex nonce>:<hex ciphertext and tag>"
Result<std::string> encrypt(std::string_view plaintext, const MachineIdFiles& files = {});
Result<std::string> decrypt(std::string_view stored, const MachineIdFiles& files = {});

} // namespace credential_crypto

void register_crypto_commands(CommandTable& table);

} // namespace vh::app
