/*
 * Wraps OpenSSL for the secrets: random bytes, HKDF-SHA256 key derivation, and AES-256-GCM
 * sealing. seal returns one string laid out as nonce, then ciphertext, then tag, and draws a fresh
 * nonce on each call. open splits that same layout. It returns none for input too short to hold a
 * nonce and tag, or for failed authentication. Both throw CipherError for a key that is not
 * KEY_BYTES long and for library failures during setup.
 */
#include "LorvaneCore/Secrets/SecretCipher.h"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace lorvane::secretcipher {

namespace {

// Reports the oldest queued OpenSSL error, or "unknown error" when the queue is empty. It clears
// the rest of the queue so a later failure does not report stale entries.
[[noreturn]] void fail(const char* step) {
    const unsigned long code = ERR_get_error();
    char reason[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw CipherError(std::string(step) + ": " + reason);
}

// Frees the context on every path, including when fail throws midway.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext makeCipherContext() {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) fail("EVP_CIPHER_CTX_new");
    return context;
}

// OpenSSL takes unsigned char buffers; these views reinterpret the strings' storage in place.
const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// OpenSSL's update calls take an int length, so longer input is refused instead of being
// truncated.
int length(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT32_MAX)) throw CipherError("input too long");
    return static_cast<int>(text.size());
}

}  // namespace

std::string randomBytes(size_t count) {
    std::string result(count, '\0');
    // A count of zero skips the call and returns an empty string.
    if (count > 0 && RAND_bytes(bytes(result), static_cast<int>(count)) != 1) fail("RAND_bytes");
    return result;
}

std::string deriveKey(std::string_view inputKeyMaterial, std::string_view salt, std::string_view info) {
    // The context keeps its own reference to the method, so the fetched handle is freed right
    // after.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) fail("EVP_KDF_fetch");
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!context) fail("EVP_KDF_CTX_new");

    // The parameter needs a mutable char pointer; a size of 0 lets OpenSSL take the length from
    // the terminator.
    char digest[] = "SHA256";
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(inputKeyMaterial.data()),
                                          inputKeyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The output is KEY_BYTES long, the exact length seal and open require.
    std::string key(KEY_BYTES, '\0');
    const int derived = EVP_KDF_derive(context, bytes(key), key.size(), parameters);
    // The context is freed before the result is checked, so it does not leak when fail throws.
    EVP_KDF_CTX_free(context);
    if (derived != 1) fail("HKDF");
    return key;
}

std::string seal(std::string_view plain, std::string_view key) {
    if (key.size() != KEY_BYTES) throw CipherError("AES-256-GCM needs a 32-byte key");
    const std::string nonce = randomBytes(NONCE_BYTES);
    CipherContext context = makeCipherContext();
    // The nonce length must be set between choosing the cipher and supplying the key and nonce.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_BYTES), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        fail("AES-GCM setup");

    std::string combined = nonce;
    // GCM ciphertext is as long as the plaintext, so a 5-byte secret needs NONCE_BYTES + 5 +
    // TAG_BYTES bytes.
    combined.resize(NONCE_BYTES + plain.size() + TAG_BYTES);
    unsigned char* out = bytes(combined) + NONCE_BYTES;
    int written = 0;
    // Empty plaintext skips the update, and Final still produces a tag over nothing.
    if (!plain.empty() && EVP_EncryptUpdate(context.get(), out, &written, bytes(plain), length(plain)) != 1)
        fail("AES-GCM encryption");
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1) fail("AES-GCM encryption");
    // The tag goes at out + plain.size(), so the byte count must match exactly.
    if (static_cast<size_t>(written + finalWritten) != plain.size()) throw CipherError("AES-GCM: unexpected length");
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES), out + plain.size()) != 1)
        fail("AES-GCM tag");
    return combined;
}

std::optional<std::string> open(std::string_view combined, std::string_view key) {
    if (key.size() != KEY_BYTES) throw CipherError("AES-256-GCM needs a 32-byte key");
    // Too short to be sealed data: treated as unreadable, not as an error.
    if (combined.size() < NONCE_BYTES + TAG_BYTES) return std::nullopt;
    const std::string_view nonce = combined.substr(0, NONCE_BYTES);
    const std::string_view ciphertext = combined.substr(NONCE_BYTES, combined.size() - NONCE_BYTES - TAG_BYTES);
    // Copied because setting the tag takes a non-const pointer.
    std::string tag(combined.substr(combined.size() - TAG_BYTES));

    CipherContext context = makeCipherContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_BYTES), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        fail("AES-GCM setup");

    std::string plain(ciphertext.size(), '\0');
    int written = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(context.get(), bytes(plain), &written, bytes(ciphertext), length(ciphertext)) != 1)
        return std::nullopt;
    // The expected tag must be set before the final step, which verifies it.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_BYTES), tag.data()) != 1)
        fail("AES-GCM tag");
    int finalWritten = 0;
    // A wrong key, altered bytes and a bad tag all fail here alike; the queued error is dropped
    // and none is returned.
    if (EVP_DecryptFinal_ex(context.get(), bytes(plain) + written, &finalWritten) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Trims the buffer to the bytes actually produced.
    plain.resize(static_cast<size_t>(written + finalWritten));
    return plain;
}

}  // namespace lorvane::secretcipher
