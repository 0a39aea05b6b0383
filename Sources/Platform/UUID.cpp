#include "Platform/UUID.h"

#include "Platform/Files/PosixError.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

namespace platform {

namespace {

// Random identifiers are made by the thousand (every block of a summary,
// every queue item), and asking the kernel for 16 bytes each time costs
// microseconds. Each thread draws a page of kernel randomness at once and
// hands it out; a forked child starts on fresh bytes, never on a copy of
// what its parent will hand out next.
std::atomic<uint64_t> forkGeneration{0};

void registerForkReset() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    });
}

class RandomBytes {
public:
    void take(uint8_t* out, size_t count) {
        const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
        if (generation != generation_ || used_ + count > pool_.size()) refill(generation);
        std::memcpy(out, pool_.data() + used_, count);
        // Bytes handed out are not kept.
        std::memset(pool_.data() + used_, 0, count);
        used_ += count;
    }

private:
    void refill(uint64_t generation) {
        size_t filled = 0;
        while (filled < pool_.size()) {
            const ssize_t got = getrandom(pool_.data() + filled, pool_.size() - filled, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw currentPosixError();
            }
            filled += static_cast<size_t>(got);
        }
        used_ = 0;
        generation_ = generation;
    }

    std::array<uint8_t, 4096> pool_{};
    size_t used_ = 4096;
    uint64_t generation_ = 0;
};

}  // namespace

UUID UUID::random() {
    registerForkReset();
    thread_local RandomBytes randomBytes;
    UUID id;
    randomBytes.take(id.bytes_.data(), id.bytes_.size());
    id.bytes_[6] = static_cast<uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
    id.bytes_[8] = static_cast<uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    char buffer[37];
    for (size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        buffer[i] = c;
    }
    buffer[36] = '\0';
    UUID id;
    if (uuid_parse(buffer, id.bytes_.data()) != 0) return std::nullopt;
    return id;
}

std::string UUID::string() const {
    char buffer[37];
    uuid_unparse_upper(bytes_.data(), buffer);
    return buffer;
}

}  // namespace platform
