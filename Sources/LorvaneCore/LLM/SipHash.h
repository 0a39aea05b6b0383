#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lorvane {

// The SipHash pseudo-random function with a 128-bit key (its 16 bytes read as
// two little-endian 64-bit words): `compressionRounds` rounds per 8-byte block
// and `finalizationRounds` at the end. SipHash-1-3 is (1, 3), SipHash-2-4 (2, 4).
using SipHashKey = std::array<std::uint8_t, 16>;

std::uint64_t sipHash(std::string_view bytes, const SipHashKey& key, int compressionRounds, int finalizationRounds);

}  // namespace lorvane
