/*
 * Implements SipHash over a byte string. The key words seed four state words, then each full
 * 8-byte block is mixed in with the compression rounds. A final block carrying the tail bytes and
 * the length is mixed in the same way, and the finalization rounds fold the state into one 64-bit
 * result. State holds the four words and the round shared by both phases.
 */
#include "LorvaneCore/LLM/SipHash.h"

#include <bit>

namespace lorvane {

namespace {

// Reads up to 8 bytes as a little-endian word and leaves the missing high bytes zero: with count 3
// and the bytes 01 02 03 it gives 0x030201.
std::uint64_t littleEndianWord(const unsigned char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t block, int rounds) {
        v3 ^= block;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= block;
    }
};

}  // namespace

std::uint64_t sipHash(std::string_view bytes, const SipHashKey& key, int compressionRounds, int finalizationRounds) {
    const std::uint64_t k0 = littleEndianWord(key.data(), 8);
    const std::uint64_t k1 = littleEndianWord(key.data() + 8, 8);
    State state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                k1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    // The length is rounded down to a multiple of 8: for 11 bytes one block is absorbed in the
    // loop and 3 bytes are left for the last word.
    const std::size_t whole = length - length % 8;
    for (std::size_t offset = 0; offset < whole; offset += 8)
        state.absorb(littleEndianWord(data + offset, 8), compressionRounds);
    // The length modulo 256 goes in the top byte, so an empty input absorbs just 0, and 11 bytes
    // give 0x0B in the top byte over the 3 tail bytes.
    const std::uint64_t last =
        (static_cast<std::uint64_t>(length & 0xFF) << 56) | littleEndianWord(data + whole, length - whole);
    state.absorb(last, compressionRounds);
    state.v2 ^= 0xFF;
    for (int i = 0; i < finalizationRounds; ++i) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace lorvane
