// The matrix unit needs its register state granted by the system before the
// first tile instruction, and a tile configuration loaded on the thread that
// runs them; each call loads its configuration and releases the tiles when
// it ends, so a thread switched out between calls has no tile state to save.
#include "Platform/ONNX/Detail/AmxTile.h"

#include "Platform/ONNX/Detail/IntegerProduct.h"

#include <cpuid.h>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace onnxgraph {

namespace {

// The system's request for a state component, and the tile data component.
constexpr long requestStatePermission = 0x1023;
constexpr long tileDataComponent = 18;

constexpr int64_t panelWidth = QuantizedMatrix::panelWidth, groupDepth = QuantizedMatrix::groupDepth;
constexpr int64_t panelGroupBytes = panelWidth * groupDepth;
// Groups of a tile's 64-byte row: one step of the matrix unit.
constexpr int64_t stepGroups = 16;
constexpr int64_t tileRows = 16;

// From CPUID itself: the compiler's own feature check does not know the
// matrix unit.
bool processorHasAmxInt8() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool tile = edx & (1u << 24), int8 = edx & (1u << 25);
    return tile && int8;
}

// The layout of ldtilecfg's 64 bytes (palette 1).
struct alignas(64) TileConfig {
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t bytesPerRow[16] = {};
    uint8_t rows[16] = {};
};

// Tiles 0-3 hold sums (rows 0-15 and 16-31, columns 0-15 and 16-31), 4-5
// activation rows, 6-7 weight columns: all 16 rows of 64 bytes.
const TileConfig& wholeTiles() {
    static const TileConfig config = [] {
        TileConfig c;
        for (int t = 0; t < 8; ++t) {
            c.bytesPerRow[t] = 64;
            c.rows[t] = tileRows;
        }
        return c;
    }();
    return config;
}

// `groups` groups of a 4-bit panel widened to a byte a code, as an 8-bit
// panel holds them.
__attribute__((target("avx512f,avx512bw"))) void widenNibbles(const int8_t* b, int64_t groups, int8_t* out) {
    const __m512i low = _mm512_set1_epi8(0x0f);
    for (int64_t g = 0; g < groups; ++g) {
        const __m512i both = _mm512_loadu_si512(b + g * panelGroupBytes / 2);
        _mm512_storeu_si512(out + g * panelGroupBytes, _mm512_and_si512(both, low));
        _mm512_storeu_si512(out + g * panelGroupBytes + 64, _mm512_and_si512(_mm512_srli_epi16(both, 4), low));
    }
}

// Each load just before its first use: tiles are not renamed, so a load
// waits for the products still reading its tile, and this order lets the
// next loads start while the last products run.
template <bool kTwoRowTiles>
__attribute__((target("amx-tile,amx-int8"))) inline void step(const uint8_t* a, int64_t lda, const int8_t* b) {
    _tile_loadd(4, a, lda);
    _tile_loadd(6, b, panelGroupBytes);
    _tile_dpbusd(0, 4, 6);
    _tile_loadd(7, b + 64, panelGroupBytes);
    _tile_dpbusd(1, 4, 7);
    if constexpr (kTwoRowTiles) {
        _tile_loadd(5, a + tileRows * lda, lda);
        _tile_dpbusd(2, 5, 6);
        _tile_dpbusd(3, 5, 7);
    }
}

template <bool kTwoRowTiles>
__attribute__((target("amx-tile,amx-int8,avx512f,avx512bw"))) void tiles(bool nibbles, const uint8_t* a, int64_t lda,
                                                                         const int8_t* b, int64_t groups,
                                                                         int32_t* sums) {
    alignas(64) int8_t wide[stepGroups * panelGroupBytes];
    alignas(64) uint8_t lastRows[2 * tileRows * 64];
    _tile_loadconfig(&wholeTiles());
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    const int64_t whole = groups / stepGroups, groupBytes = nibbles ? panelGroupBytes / 2 : panelGroupBytes;
    for (int64_t s = 0; s < whole; ++s, a += stepGroups * groupDepth, b += stepGroups * groupBytes) {
        const int8_t* weights = b;
        if (nibbles) {
            widenNibbles(b, stepGroups, wide);
            weights = wide;
        }
        step<kTwoRowTiles>(a, lda, weights);
    }
    if (const int64_t rest = groups - whole * stepGroups) {
        // A short last step: both operands copied into whole tiles, zeros
        // where the depth ends.
        std::memset(wide, 0, sizeof wide);
        if (nibbles)
            widenNibbles(b, rest, wide);
        else
            std::memcpy(wide, b, static_cast<size_t>(rest * panelGroupBytes));
        std::memset(lastRows, 0, sizeof lastRows);
        for (int64_t r = 0; r < (kTwoRowTiles ? 2 : 1) * tileRows; ++r)
            std::memcpy(lastRows + r * 64, a + r * lda, static_cast<size_t>(rest * groupDepth));
        step<kTwoRowTiles>(lastRows, 64, wide);
    }
    constexpr int64_t sumStride = panelWidth * sizeof(int32_t);
    _tile_stored(0, sums, sumStride);
    _tile_stored(1, sums + 16, sumStride);
    if constexpr (kTwoRowTiles) {
        _tile_stored(2, sums + tileRows * panelWidth, sumStride);
        _tile_stored(3, sums + tileRows * panelWidth + 16, sumStride);
    }
    _tile_release();
}

}  // namespace

bool amxTilesUsable() {
    static const bool usable =
        processorHasAmxInt8() && syscall(SYS_arch_prctl, requestStatePermission, tileDataComponent) == 0;
    return usable;
}

void amxTile(int64_t rows, bool nibbles, const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups,
             int32_t* sums) {
    if (rows > tileRows)
        tiles<true>(nibbles, a, lda, b, groups, sums);
    else
        tiles<false>(nibbles, a, lda, b, groups, sums);
}

}  // namespace onnxgraph

#pragma GCC diagnostic pop
