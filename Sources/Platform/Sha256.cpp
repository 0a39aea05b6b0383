/*
 * Computes digests with OpenSSL's EVP interface. Sha256 keeps its context in a hidden State, so
 * the header needs no OpenSSL. sha256HexOfFile and gitBlobIdHexOfFile both read a descriptor
 * through the caller's buffer via readThrough and print the digest as lower-case hex via hexOf.
 * Library failures throw runtime_error, and read failures throw PosixError.
 */
#include "Platform/Sha256.h"

#include "Platform/Files/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <openssl/evp.h>
#include <stdexcept>
#include <unistd.h>

namespace platform {

namespace {

// The high nibble comes first: byte 0x3a gives "3a".
std::string hexOf(const unsigned char* digest, unsigned int length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0f]);
    }
    return text;
}

// Feeds everything read from `descriptor` (up to `limit` bytes) to `update`.
template <typename Update>
void readThrough(int descriptor, std::span<char> buffer, std::uint64_t limit, Update update) {
    std::uint64_t left = limit;
    while (left > 0) {
        // The minimum is taken in 64 bits before narrowing, so a limit of UINT64_MAX still yields
        // a chunk no larger than the buffer.
        const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), left));
        const ssize_t count = ::read(descriptor, buffer.data(), wanted);
        // End of file before the limit returns quietly; the digest then covers only what was read.
        if (count == 0) return;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw currentPosixError();
        }
        update(std::string_view(buffer.data(), static_cast<size_t>(count)));
        left -= static_cast<std::uint64_t>(count);
    }
}

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    // EVP_MD_CTX_free does nothing with null, so a failed allocation still destructs without harm.
    ~State() { EVP_MD_CTX_free(context); }
};

// state_ is constructed before the checks, so if the constructor throws, its destructor frees the
// context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

// Finalises the context; the library reports the length, 32 bytes for SHA-256.
std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    return hexOf(digest, length);
}

std::string sha256HexOfFile(int descriptor, std::span<char> buffer) {
    Sha256 hasher;
    // UINT64_MAX as the limit means reading until end of file.
    readThrough(descriptor, buffer, UINT64_MAX, [&](std::string_view bytes) { hasher.update(bytes); });
    return hasher.hexDigest();
}

std::string gitBlobIdHexOfFile(int descriptor, std::uint64_t size, std::span<char> buffer) {
    // The deleter frees the context on every throw below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is unavailable");
    const auto update = [&](std::string_view bytes) {
        if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-1 failed");
    };
    // Example: size 5 gives "blob 5" plus its zero byte, 7 bytes hashed ahead of the content.
    const std::string header = "blob " + std::to_string(size);
    update(std::string_view(header.c_str(), header.size() + 1));  // with its terminating zero
    readThrough(descriptor, buffer, size, update);
    // One byte past the stated size makes a longer file fail the comparison.
    char extra = 0;
    ssize_t count = 0;
    // One byte is read with EINTR retried, as in readThrough.
    do count = ::read(descriptor, &extra, 1);
    while (count < 0 && errno == EINTR);
    if (count < 0) throw currentPosixError();
    if (count > 0) update(std::string_view(&extra, 1));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw std::runtime_error("SHA-1 failed");
    return hexOf(digest, length);
}

}  // namespace platform
