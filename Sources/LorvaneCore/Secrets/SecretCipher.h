#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The cryptography of the secrets file, behind a small interface so that the
// library's headers stay out of everything else.
namespace lorvane::secretcipher {

inline constexpr size_t KEY_BYTES = 32;
inline constexpr size_t NONCE_BYTES = 12;
inline constexpr size_t TAG_BYTES = 16;

// A failure of the cryptographic library itself (not of a tampered box).
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `count` bytes from the cryptographically secure generator.
std::string randomBytes(size_t count);

// HKDF-SHA256 (RFC 5869) with 32 bytes of output.
std::string deriveKey(std::string_view inputKeyMaterial, std::string_view salt, std::string_view info);

// AES-256-GCM with a fresh random nonce and no additional data; returns the
// combined box: nonce (12) | ciphertext | tag (16).
std::string seal(std::string_view plain, std::string_view key);

// Opens a combined box; none when it is too short to hold a nonce and a tag or
// when the tag does not match (a tampered box, another key).
std::optional<std::string> open(std::string_view combined, std::string_view key);

}  // namespace lorvane::secretcipher
