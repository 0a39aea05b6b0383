/*
 * Serves random bytes from a 4096-byte pool per thread, refilled by getrandom. A counter bumped in
 * each forked child forces a refill there. fillRandomBytes registers the fork hook once and then
 * draws from the calling thread's pool. secureRandomSeed falls back to std::random_device when
 * that throws.
 */
#include "Platform/RandomBytes.h"

#include "Platform/Files/PosixError.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <random>
#include <sys/random.h>

namespace platform {

namespace {

// Random bytes are asked for by the thousand (every identifier of a summary
// block, every queue item), and asking the kernel each time costs microseconds.
std::atomic<uint64_t> forkGeneration{0};

void registerForkReset() {
    static std::once_flag registered;
    // call_once registers the handler exactly once, however many threads arrive.
    std::call_once(registered, [] {
        // Runs in the child only, so the child's pool generation stops matching and its next take
        // refills.
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    });
}

class RandomPool {
public:
    void take(uint8_t* out, size_t count) {
        while (count > 0) {
            const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
            // Example: with 100 bytes left and 300 asked for, 100 are copied, the pool refills,
            // and the next pass copies 200.
            if (generation != generation_ || used_ == pool_.size()) refill(generation);
            const size_t part = std::min(count, pool_.size() - used_);
            std::memcpy(out, pool_.data() + used_, part);
            // Bytes handed out are not kept.
            std::memset(pool_.data() + used_, 0, part);
            used_ += part;
            out += part;
            count -= part;
        }
    }

private:
    void refill(uint64_t generation) {
        size_t filled = 0;
        while (filled < pool_.size()) {
            // getrandom may return fewer bytes than asked for, so the loop continues until the
            // page is full.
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
    // Starting at the pool size makes the very first take refill.
    size_t used_ = 4096;
    uint64_t generation_ = 0;
};

}  // namespace

void fillRandomBytes(void* bytes, std::size_t count) {
    registerForkReset();
    // thread_local gives each thread its own pool, so no locking is needed.
    thread_local RandomPool pool;
    pool.take(static_cast<uint8_t*>(bytes), count);
}

std::uint64_t secureRandomSeed() {
    std::uint64_t seed = 0;
    try {
        fillRandomBytes(&seed, sizeof seed);
    } catch (const std::exception&) {
        std::random_device device;
        // Two 32-bit draws combine into one 64-bit seed.
        return (std::uint64_t{device()} << 32) ^ device();
    }
    return seed;
}

}  // namespace platform
