/*
 * Wraps an OpenSSL digest context for SHA-256. The constructor creates and initialises the
 * context, update feeds bytes, and hexDigest finalises it and writes each byte as two lower-case
 * hex digits, high nibble first. The context belongs to State, so it is freed even when the
 * constructor throws after allocating it. hexDigest must be the last call, since the context is
 * not initialised again afterwards.
 */
#include "LorvaneCore/Update/Detail/Sha256Hasher.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace lorvane {

struct Sha256Hasher::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256Hasher::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index) {
        // digest[index] >> 4 is the high nibble and & 0x0F the low one, each 0–15, indexing HEX;
        // for example, the byte 0xA7 becomes "a7".
        text.push_back(HEX[digest[index] >> 4]);
        text.push_back(HEX[digest[index] & 0x0F]);
    }
    return text;
}

}  // namespace lorvane
