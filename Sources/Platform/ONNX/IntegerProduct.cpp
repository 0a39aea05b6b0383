// The 8-bit product. Tiles of rows x one panel (32 columns) sum unsigned
// activation codes times signed weight codes into 32-bit lanes: on the
// matrix unit (AMX) or with the dot-product instructions of AVX-512 VNNI
// (zmm) or AVX-VNNI (ymm) where the processor has them, else with plain
// loops the compiler widens for AVX-512, AVX2 or the baseline. The functions carry their instruction set as a
// target attribute, so the build needs no -march flag and a processor
// without them never reaches them. Sums are exact on every path.
#include "Platform/ONNX/Detail/IntegerProduct.h"

#include "Platform/ONNX/Detail/AmxTile.h"
#include "Platform/ONNX/Detail/BlockedIntegerTile.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/VnniSums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

// GCC 12's AVX-512 headers fill unused operands with a deliberately
// undefined value, which its own warnings then report.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace onnxgraph {

namespace {

constexpr int64_t panelWidth = QuantizedMatrix::panelWidth;
constexpr int64_t groupDepth = QuantizedMatrix::groupDepth;
constexpr int64_t panelGroupBytes = panelWidth * groupDepth;
constexpr int64_t nibbleGroupBytes = panelGroupBytes / 2;
// The largest tile any path takes, in rows (the matrix unit's two tiles of
// 16); the activation codes are padded to whole tiles of it.
constexpr int64_t largestTileRows = 32;
// Rows of A one work unit runs against its panel.
constexpr int64_t rowChunk = 96;
// Depths up to which a block's zero-point corrections fit 32 bits (each of
// the terms stays below 255 * 255 * depth).
constexpr int64_t smallDepth = 4096;
// Multiply-adds below which a unit of work is not worth a hand-off.
constexpr int64_t smallestUnitWork = int64_t(1) << 18;

int32_t load32(const uint8_t* p) {
    int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

using TileFunction = void (*)(const uint8_t*, int64_t, const int8_t*, int64_t, int32_t*);

// sums[r * 32 + j] = sum over `groups` groups of a[r * lda + 4g + t] times
// value 4j + t of group g of the panel: byte g * 128 + 4j + t, or with
// kNibbles, of byte g * 64 + (4j + t) % 64, its low nibble for the first 64
// values and its high one for the others.
template <int kRows, bool kNibbles>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void tileAvx512Vnni(const uint8_t* a, int64_t lda,
                                                                           const int8_t* b, int64_t groups,
                                                                           int32_t* sums) {
    __m512i lo[kRows], hi[kRows];
    vnniSums<kRows, kNibbles>(a, lda, b, groups, lo, hi);
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r) {
        _mm512_storeu_si512(sums + r * panelWidth, lo[r]);
        _mm512_storeu_si512(sums + r * panelWidth + 16, hi[r]);
    }
}

template <int kRows, bool kNibbles>
__attribute__((target("avx2,avxvnni"))) void tileAvxVnni(const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups,
                                                         int32_t* sums) {
    __m256i acc[kRows][4];
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) acc[r][q] = _mm256_setzero_si256();
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (int64_t g = 0; g < groups; ++g, b += kNibbles ? nibbleGroupBytes : panelGroupBytes, a += groupDepth) {
        __m256i x[kRows];
#pragma GCC unroll 16
        for (int r = 0; r < kRows; ++r) x[r] = _mm256_set1_epi32(load32(a + r * lda));
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            __m256i w;
            if constexpr (kNibbles) {
                const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + (q % 2) * 32));
                w = _mm256_and_si256(q < 2 ? both : _mm256_srli_epi16(both, 4), nibble);
            } else {
                w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + q * 32));
            }
#pragma GCC unroll 16
            for (int r = 0; r < kRows; ++r) acc[r][q] = _mm256_dpbusd_avx_epi32(acc[r][q], x[r], w);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + r * panelWidth + q * 8), acc[r][q]);
}

template <int kRows, bool kNibbles>
void tileAmx(const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups, int32_t* sums) {
    amxTile(kRows, kNibbles, a, lda, b, groups, sums);
}

// The plain form, which the compiler widens for the instruction set of the
// function it is inlined into.
template <int kRows, bool kNibbles>
inline __attribute__((always_inline)) void plainTile(const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups,
                                                     int32_t* sums) {
    int32_t acc[kRows][panelWidth] = {};
    for (int64_t g = 0; g < groups; ++g, b += kNibbles ? nibbleGroupBytes : panelGroupBytes, a += groupDepth) {
        int32_t wide[groupDepth][panelWidth];
        for (int64_t j = 0; j < panelWidth; ++j)
            for (int64_t t = 0; t < groupDepth; ++t) {
                const int64_t v = j * groupDepth + t;
                wide[t][j] = kNibbles
                                 ? (static_cast<uint8_t>(b[v % nibbleGroupBytes]) >> (v / nibbleGroupBytes * 4)) & 0x0f
                                 : b[v];
            }
        for (int r = 0; r < kRows; ++r)
            for (int64_t t = 0; t < groupDepth; ++t) {
                const int32_t x = a[r * lda + t];
                for (int64_t j = 0; j < panelWidth; ++j) acc[r][j] += x * wide[t][j];
            }
    }
    for (int r = 0; r < kRows; ++r) std::memcpy(sums + r * panelWidth, acc[r], sizeof acc[r]);
}

template <int kRows, bool kNibbles>
__attribute__((target("avx512f,avx512bw"))) void tileAvx512(const uint8_t* a, int64_t lda, const int8_t* b,
                                                            int64_t groups, int32_t* sums) {
    plainTile<kRows, kNibbles>(a, lda, b, groups, sums);
}

template <int kRows, bool kNibbles>
__attribute__((target("avx2"))) void tileAvx2(const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups,
                                              int32_t* sums) {
    plainTile<kRows, kNibbles>(a, lda, b, groups, sums);
}

template <int kRows, bool kNibbles>
void tileBaseline(const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups, int32_t* sums) {
    plainTile<kRows, kNibbles>(a, lda, b, groups, sums);
}

// Tiles of 1..kMost rows of one instruction set, for 8-bit and for 4-bit
// panels, and where the set has them, tiles for weights in blocks.
struct TileSet {
    int64_t rows = 1;
    std::array<TileFunction, largestTileRows> byRows{}, nibblesByRows{};
    BlockedTileFunction (*blocked)(int64_t rows, bool nibbles) = nullptr;
};

template <int kMost, class Make, size_t... kIndex>
TileSet makeTileSet(Make make, std::index_sequence<kIndex...>) {
    TileSet set;
    set.rows = kMost;
    ((set.byRows[kIndex] = make(std::integral_constant<int, static_cast<int>(kIndex) + 1>(), std::false_type())), ...);
    ((set.nibblesByRows[kIndex] = make(std::integral_constant<int, static_cast<int>(kIndex) + 1>(), std::true_type())),
     ...);
    return set;
}

#define LORVANE_TILE_SET(function, most)                                       \
    makeTileSet<most>(                                                         \
        [](auto rows, auto nibbles) -> TileFunction {                          \
            return &function<decltype(rows)::value, decltype(nibbles)::value>; \
        },                                                                     \
        std::make_index_sequence<most>())

const TileSet& tileSet(IntegerInstructions instructions) {
    // Weights in blocks of a few groups would fill the matrix unit's steps
    // only in part: those keep the vector tiles.
    static const TileSet amx = [] {
        TileSet set = LORVANE_TILE_SET(tileAmx, 32);
        set.blocked = &blockedTileAvx512Vnni;
        return set;
    }();
    static const TileSet avx512Vnni = [] {
        TileSet set = LORVANE_TILE_SET(tileAvx512Vnni, 12);
        set.blocked = &blockedTileAvx512Vnni;
        return set;
    }();
    static const TileSet avxVnni = LORVANE_TILE_SET(tileAvxVnni, 3);
    static const TileSet avx512 = LORVANE_TILE_SET(tileAvx512, 4);
    static const TileSet avx2 = LORVANE_TILE_SET(tileAvx2, 4);
    static const TileSet baseline = LORVANE_TILE_SET(tileBaseline, 4);
    switch (instructions) {
        case IntegerInstructions::amx: return amx;
        case IntegerInstructions::avx512Vnni: return avx512Vnni;
        case IntegerInstructions::avxVnni: return avxVnni;
        case IntegerInstructions::avx512: return avx512;
        case IntegerInstructions::avx2: return avx2;
        case IntegerInstructions::baseline: break;
    }
    return baseline;
}

#undef LORVANE_TILE_SET

int64_t divideRoundingUp(int64_t value, int64_t by) { return (value + by - 1) / by; }

// One row's codes: round(x / scale) + zero, saturated to [0, 255].
void quantizeRow(const float* x, int64_t stride, int64_t depth, float scale, int32_t zero, uint8_t* out) {
    const float lowest = static_cast<float>(-zero - 1), highest = static_cast<float>(256 - zero);
    for (int64_t p = 0; p < depth; ++p) {
        float v = x[p * stride] / scale;
        v = !(v >= lowest) ? lowest : v > highest ? highest : v;
        const int32_t code = static_cast<int32_t>(std::nearbyint(v)) + zero;
        out[p] = static_cast<uint8_t>(std::clamp(code, 0, 255));
    }
}

__attribute__((target("avx512f,avx512bw"))) void quantizeRowAvx512(const float* x, int64_t depth, float by,
                                                                   int32_t zero, uint8_t* out) {
    const __m512 scale = _mm512_set1_ps(by);
    const __m512 lowest = _mm512_set1_ps(static_cast<float>(-zero - 1));
    const __m512 highest = _mm512_set1_ps(static_cast<float>(256 - zero));
    const __m512i shift = _mm512_set1_epi32(zero);
    int64_t p = 0;
    for (; p + 16 <= depth; p += 16) {
        __m512 v = _mm512_div_ps(_mm512_loadu_ps(x + p), scale);
        v = _mm512_min_ps(_mm512_max_ps(v, lowest), highest);  // NaN becomes `lowest`
        const __m512i code =
            _mm512_add_epi32(_mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p),
                         _mm512_cvtusepi32_epi8(_mm512_max_epi32(code, _mm512_setzero_si512())));
    }
    quantizeRow(x + p, 1, depth - p, by, zero, out + p);
}

// The range of a row, widened to include 0.
void rowRange(const float* x, int64_t stride, int64_t depth, float& lowest, float& highest) {
    float low = 0.0f, high = 0.0f;
    for (int64_t p = 0; p < depth; ++p) {
        const float v = x[p * stride];
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    lowest = low;
    highest = high;
}

__attribute__((target("avx512f"))) void rowRangeAvx512(const float* x, int64_t depth, float& lowest, float& highest) {
    __m512 low = _mm512_setzero_ps(), high = _mm512_setzero_ps();
    int64_t p = 0;
    for (; p + 16 <= depth; p += 16) {
        const __m512 v = _mm512_loadu_ps(x + p);
        low = _mm512_min_ps(v, low);  // a NaN in v leaves the running value
        high = _mm512_max_ps(v, high);
    }
    float tailLow = 0.0f, tailHigh = 0.0f;
    rowRange(x + p, 1, depth - p, tailLow, tailHigh);
    alignas(64) float lows[16], highs[16];
    _mm512_store_ps(lows, low);
    _mm512_store_ps(highs, high);
    lowest = *std::min_element(lows, lows + 16);
    highest = *std::max_element(highs, highs + 16);
    lowest = std::min(lowest, tailLow);
    highest = std::max(highest, tailHigh);
}

void sumBlocks(const uint8_t* codes, int64_t depth, int64_t blocks, int64_t blockDepth, int32_t* sums) {
    for (int64_t b = 0; b < blocks; ++b) {
        int32_t sum = 0;
        for (int64_t p = b * blockDepth, end = std::min(depth, (b + 1) * blockDepth); p < end; ++p) sum += codes[p];
        sums[b] = sum;
    }
}

// The same, 64 codes at a time (sums of absolute differences from zero).
__attribute__((target("avx512f,avx512bw"))) void sumBlocksAvx512(const uint8_t* codes, int64_t depth, int64_t blocks,
                                                                 int64_t blockDepth, int32_t* sums) {
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t first = b * blockDepth, end = std::min(depth, first + blockDepth);
        __m512i total = _mm512_setzero_si512();
        int64_t p = first;
        for (; p + 64 <= end; p += 64)
            total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_loadu_si512(codes + p), _mm512_setzero_si512()));
        int32_t sum = static_cast<int32_t>(_mm512_reduce_add_epi64(total));
        for (; p < end; ++p) sum += codes[p];
        sums[b] = sum;
    }
}

void prepareRows(QuantizedRowsBuffer& buffer, int64_t rows, int64_t depth, const QuantizedMatrix& weights) {
    if (depth != weights.rows())
        kernelFailure("the product's shared dimension is " + std::to_string(depth) + " but the weights have " +
                      std::to_string(weights.rows()) + " rows");
    // Rows a multiple of 256 bytes apart would meet in a few sets of the
    // first-level cache when a tile reads 16 of them: one line more apart.
    const int64_t rowBytes = weights.groups() * groupDepth;
    const int64_t stride = rowBytes % 256 == 0 ? rowBytes + 64 : rowBytes;
    const int64_t paddedRows = divideRoundingUp(rows, largestTileRows) * largestTileRows;
    requireWorkingSpace(paddedRows * stride, 1);
    buffer.codes.resize(static_cast<size_t>(paddedRows * stride));
    buffer.scales.resize(static_cast<size_t>(rows));
    buffer.zeros.resize(static_cast<size_t>(rows));
    buffer.blockSums.resize(static_cast<size_t>(rows * weights.blocks()));
    QuantizedRows& view = buffer.view;
    view.rows = rows;
    view.depth = depth;
    view.stride = stride;
    view.blocks = weights.blocks();
    view.blockDepth = weights.blockDepth();
    view.codes = buffer.codes.data();
    view.scales = buffer.scales.data();
    view.zeros = buffer.zeros.data();
    view.blockSums = buffer.blockSums.data();
}

bool hasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

}  // namespace

std::vector<IntegerInstructions> availableIntegerInstructions() {
    std::vector<IntegerInstructions> available{IntegerInstructions::baseline};
    if (__builtin_cpu_supports("avx2")) available.push_back(IntegerInstructions::avx2);
    if (hasAvx512()) available.push_back(IntegerInstructions::avx512);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avxvnni"))
        available.push_back(IntegerInstructions::avxVnni);
    if (hasAvx512() && __builtin_cpu_supports("avx512vnni")) {
        available.push_back(IntegerInstructions::avx512Vnni);
        if (amxTilesUsable()) available.push_back(IntegerInstructions::amx);
    }
    return available;
}

IntegerInstructions bestIntegerInstructions() {
    static const IntegerInstructions best = availableIntegerInstructions().back();
    return best;
}

std::string integerInstructionsName(IntegerInstructions instructions) {
    switch (instructions) {
        case IntegerInstructions::baseline: return "baseline";
        case IntegerInstructions::avx2: return "AVX2";
        case IntegerInstructions::avx512: return "AVX-512";
        case IntegerInstructions::avxVnni: return "AVX-VNNI";
        case IntegerInstructions::avx512Vnni: return "AVX-512 VNNI";
        case IntegerInstructions::amx: return "AMX";
    }
    return "unknown";
}

namespace {

// 8-bit codes as stored (k x n, or n x k when transposed), unsigned ones to
// be shifted into signed bytes.
struct PanelSource {
    const uint8_t* codes;
    int64_t k, n;
    bool transposed, isUnsigned;
};

// Sums of a whole panel's 32 columns in 32-bit lanes, eight vectors of four.
struct PanelSums {
    __m128i lanes[8];
};

// Adds the signed bytes of `codes` (16 columns) into lanes [0, 4) of `sums`.
void addColumnBytes(__m128i codes, __m128i* sums) {
    const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(codes, codes), 8);
    const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(codes, codes), 8);
    sums[0] = _mm_add_epi32(sums[0], _mm_srai_epi32(_mm_unpacklo_epi16(low, low), 16));
    sums[1] = _mm_add_epi32(sums[1], _mm_srai_epi32(_mm_unpackhi_epi16(low, low), 16));
    sums[2] = _mm_add_epi32(sums[2], _mm_srai_epi32(_mm_unpacklo_epi16(high, high), 16));
    sums[3] = _mm_add_epi32(sums[3], _mm_srai_epi32(_mm_unpackhi_epi16(high, high), 16));
}

// Rows [row, row + 4) of a whole panel's 32 columns of a k x n matrix,
// interleaved into one group (each column's four codes side by side), their
// stored codes added into `sums`.
void interleaveGroup(const uint8_t* rows, int64_t n, __m128i flip, int8_t* group, PanelSums& sums) {
    for (int half = 0; half < 2; ++half) {
        const uint8_t* at = rows + half * 16;
        const __m128i r0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), flip);
        const __m128i r1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n)), flip);
        const __m128i r2 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * n)), flip);
        const __m128i r3 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3 * n)), flip);
        const __m128i low01 = _mm_unpacklo_epi8(r0, r1), low23 = _mm_unpacklo_epi8(r2, r3);
        const __m128i high01 = _mm_unpackhi_epi8(r0, r1), high23 = _mm_unpackhi_epi8(r2, r3);
        auto* out = reinterpret_cast<__m128i*>(group + half * 64);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(low01, low23));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low01, low23));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high01, high23));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high01, high23));
        for (const __m128i row : {r0, r1, r2, r3}) addColumnBytes(row, sums.lanes + half * 4);
    }
}

// The sum of `count` 8-bit codes as stored: of their bytes read as
// unsigned (signed ones with their top bit flipped, that is plus 128), 16
// at a time, less 128 for each.
int32_t storedSum(const uint8_t* codes, int64_t count, bool isUnsigned) {
    const __m128i flip = _mm_set1_epi8(isUnsigned ? 0 : static_cast<char>(0x80));
    __m128i total = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 16 <= count; i += 16)
        total = _mm_add_epi64(
            total, _mm_sad_epu8(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i)), flip),
                                _mm_setzero_si128()));
    int64_t sum = _mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
    for (; i < count; ++i) sum += codes[i] ^ (isUnsigned ? 0 : 0x80);
    return static_cast<int32_t>(sum - 128 * count);
}

// Packs panel `panel` of 8-bit codes into `out` (groups of 32 columns x 4
// rows, rows past k left 0) and adds each column's stored codes into
// `sums` (the panel's first column of block 0; blocks `stride` apart). The
// source is read in the order it is stored, a cache line at a time.
void packBytePanel(const PanelSource& from, int64_t panel, int8_t* out, int32_t* sums, int64_t stride,
                   int64_t blockDepth) {
    const int64_t k = from.k, n = from.n, first = panel * panelWidth;
    const int64_t width = std::min(panelWidth, n - first);
    const auto storedOf = [&](uint8_t byte) {
        return static_cast<int8_t>(from.isUnsigned ? byte ^ 0x80 : byte);  // less 128 for unsigned codes
    };
    const auto putScalar = [&](int64_t p, int64_t c, int8_t stored) {
        out[(p / groupDepth) * panelGroupBytes + c * groupDepth + p % groupDepth] = stored;
        sums[(p / blockDepth) * stride + c] += stored;
    };
    if (from.transposed) {
        // Column j's codes are contiguous: four of them make one group's
        // entry, and a block's sum is that of its bytes.
        const uint32_t flipWord = from.isUnsigned ? 0x80808080u : 0u;
        const int64_t wholeRows = k / groupDepth * groupDepth;
        for (int64_t c = 0; c < width; ++c) {
            const uint8_t* column = from.codes + (first + c) * k;
            for (int64_t p = 0; p < wholeRows; p += groupDepth) {
                const uint32_t word = static_cast<uint32_t>(load32(column + p)) ^ flipWord;
                std::memcpy(out + (p / groupDepth) * panelGroupBytes + c * groupDepth, &word, sizeof word);
            }
            for (int64_t p = wholeRows; p < k; ++p)
                out[(p / groupDepth) * panelGroupBytes + c * groupDepth + p % groupDepth] = storedOf(column[p]);
            for (int64_t block = 0; block * blockDepth < k; ++block)
                sums[block * stride + c] += storedSum(column + block * blockDepth,
                                                      std::min(blockDepth, k - block * blockDepth), from.isUnsigned);
        }
        return;
    }
    // Whole groups of a whole panel in registers, a block's sums at a time
    // (blocks of several are whole groups deep); the rest one code at a time.
    int64_t p = 0;
    if (width == panelWidth) {
        const __m128i flip = _mm_set1_epi8(from.isUnsigned ? static_cast<char>(0x80) : 0);
        const int64_t wholeRows = k / groupDepth * groupDepth;
        while (p < wholeRows) {
            const int64_t blockEnd = std::min(wholeRows, (p / blockDepth + 1) * blockDepth);
            PanelSums blockSums;
            for (__m128i& lane : blockSums.lanes) lane = _mm_setzero_si128();
            for (; p < blockEnd; p += groupDepth)
                interleaveGroup(from.codes + p * n + first, n, flip, out + (p / groupDepth) * panelGroupBytes,
                                blockSums);
            auto* target = reinterpret_cast<__m128i*>(sums + ((p - 1) / blockDepth) * stride);
            for (int v = 0; v < 8; ++v)
                _mm_storeu_si128(target + v, _mm_add_epi32(_mm_loadu_si128(target + v), blockSums.lanes[v]));
        }
    }
    for (; p < k; ++p)
        for (int64_t c = 0; c < width; ++c) putScalar(p, c, storedOf(from.codes[p * n + first + c]));
}

}  // namespace

std::shared_ptr<const QuantizedMatrix> QuantizedMatrix::pack(const Tensor& codes, bool transposed, const float* scales,
                                                             const int32_t* zeroPoints, int64_t blockDepth) {
    if (codes.rank() != 2) return nullptr;
    const ElementType type = codes.type();
    if (type != ElementType::Int8 && type != ElementType::UInt8 && type != ElementType::Int4 &&
        type != ElementType::UInt4)
        return nullptr;
    const int64_t k = transposed ? codes.dim(1) : codes.dim(0), n = transposed ? codes.dim(0) : codes.dim(1);
    // Sums of 255 x 128 per step stay within 32 bits up to 65793 steps; the
    // zero-point terms are taken in 64 bits.
    if (k == 0 || n == 0 || k > 65536) return nullptr;
    if (blockDepth <= 0 || blockDepth > k) blockDepth = k;
    const int64_t blocks = divideRoundingUp(k, blockDepth);
    if (blocks > 1 && blockDepth % groupDepth != 0) return nullptr;
    auto packed = std::make_shared<QuantizedMatrix>();
    QuantizedMatrix& m = *packed;
    m.rows_ = k;
    m.columns_ = n;
    m.blocks_ = blocks;
    m.blockDepth_ = blockDepth;
    m.groups_ = divideRoundingUp(k, groupDepth);
    m.transposed_ = transposed;
    // Codes are stored shifted into what the kernel reads: unsigned 8-bit
    // codes less 128 (signed bytes), signed 4-bit codes plus 8 (nibbles).
    m.fourBit_ = type == ElementType::Int4 || type == ElementType::UInt4;
    m.offset_ = type == ElementType::UInt8 ? 128 : type == ElementType::Int4 ? -8 : 0;
    const int64_t panels = divideRoundingUp(n, panelWidth), groupBytes = m.groupBytes();
    m.stride_ = panels * panelWidth;
    struct Owned {
        std::vector<int8_t> codes;
        std::vector<float> scales;
        std::vector<int32_t> zeroPoints, codeSums;
    };
    auto owned = std::make_shared<Owned>();
    owned->codes.assign(static_cast<size_t>(panels * m.groups_ * groupBytes), 0);
    owned->scales.assign(static_cast<size_t>(blocks * m.stride_), 0.0f);
    owned->codeSums.assign(static_cast<size_t>(blocks * m.stride_), 0);
    const bool zeros = zeroPoints && std::any_of(zeroPoints, zeroPoints + blocks * n, [](int32_t z) { return z != 0; });
    if (zeros) owned->zeroPoints.assign(static_cast<size_t>(blocks * m.stride_), 0);
    for (int64_t b = 0; b < blocks; ++b) {
        std::copy(scales + b * n, scales + (b + 1) * n, owned->scales.begin() + b * m.stride_);
        if (zeros) std::copy(zeroPoints + b * n, zeroPoints + (b + 1) * n, owned->zeroPoints.begin() + b * m.stride_);
    }
    m.codes_ = owned->codes.data();
    m.scales_ = owned->scales.data();
    m.zeroPoints_ = zeros ? owned->zeroPoints.data() : nullptr;
    m.codeSums_ = owned->codeSums.data();
    int8_t* const packedCodes = owned->codes.data();
    int32_t* const codeSums = owned->codeSums.data();
    m.keeper_ = std::move(owned);
    const auto* source = static_cast<const uint8_t*>(codes.raw());
    const bool isSigned = type == ElementType::Int8 || type == ElementType::Int4;
    platform::parallelFor(size_t(0), static_cast<size_t>(panels), 1, [&](size_t first, size_t last) {
        for (auto panel = static_cast<int64_t>(first); panel < static_cast<int64_t>(last); ++panel) {
            int8_t* out = packedCodes + panel * m.groups_ * groupBytes;
            if (!m.fourBit_) {
                const PanelSource from{source, k, n, transposed, type == ElementType::UInt8};
                packBytePanel(from, panel, out, codeSums + panel * panelWidth, m.stride_, blockDepth);
                continue;
            }
            for (int64_t j = panel * panelWidth; j < std::min(n, (panel + 1) * panelWidth); ++j) {
                const int64_t column = j - panel * panelWidth;
                for (int64_t p = 0; p < k; ++p) {
                    const uint8_t byte = source[transposed ? j * k + p : p * n + j];
                    const int32_t stored = (isSigned ? static_cast<int8_t>(byte) : byte) - m.offset_;
                    const int64_t value = column * groupDepth + p % groupDepth;
                    int8_t* group = out + (p / groupDepth) * groupBytes;
                    if (m.fourBit_)
                        group[value % nibbleGroupBytes] = static_cast<int8_t>(
                            group[value % nibbleGroupBytes] | (stored << (value / nibbleGroupBytes * 4)));
                    else
                        group[value] = static_cast<int8_t>(stored);
                    codeSums[static_cast<size_t>((p / blockDepth) * m.stride_ + j)] += stored;
                }
            }
        }
    });
    return packed;
}

size_t QuantizedMatrix::bytes() const { return codeBytes() + blockValues() * (zeroPoints_ ? 3 : 2) * 4; }

void QuantizedMatrix::dequantize(float* out) const {
    for (int64_t p = 0; p < rows_; ++p)
        for (int64_t j = 0; j < columns_; ++j) {
            const int8_t stored = panel(
                j / panelWidth)[(p / groupDepth) * panelGroupBytes + (j % panelWidth) * groupDepth + p % groupDepth];
            const int64_t block = p / blockDepth_;
            const float value = static_cast<float>(stored - zeroPoint(block, j)) * scale(block, j);
            out[transposed_ ? j * rows_ + p : p * columns_ + j] = value;
        }
}

namespace {

// Quantizes rows of floats into codes, each row with its own scale and zero
// point, or with `shared` ones for all, and with each row's scale times
// `rowFactor`. Construction sizes the buffer; the call quantizes rows
// [first, last), so threads can take rows apart.
class RowQuantizer {
public:
    RowQuantizer(const FloatRows& source, const QuantizedMatrix& weights, QuantizedRowsBuffer& buffer,
                 const std::pair<float, int32_t>* shared, float rowFactor)
        : source_(source), buffer_(buffer), shared_(shared), rowFactor_(rowFactor) {
        prepareRows(buffer, source.rows, source.depth, weights);
    }

    // With one scale and zero point for every row, found from the ranges of
    // `pieces` pieces of a whole input (lowest and highest of each, side by
    // side in the buffer's pieceRanges), which must be filled before a call.
    void shareRangeOfPieces(int64_t pieces) { rangePieces_ = pieces; }

    const QuantizedRows& view() const { return buffer_.view; }
    // Rows a block of the split takes at least.
    int64_t grain() const { return std::max<int64_t>(1, (int64_t(1) << 14) / std::max<int64_t>(source_.depth, 1)); }

    void operator()(int64_t first, int64_t last) const {
        const QuantizedRows& view = buffer_.view;
        const int64_t depth = source_.depth, columnStride = source_.columnStride;
        const bool wide = hasAvx512();
        // A strided row (a convolution's input position) is gathered first,
        // so the vector code takes it as it takes a contiguous one.
        thread_local std::vector<float> gathered;
        std::pair<float, int32_t> found;
        const std::pair<float, int32_t>* shared = shared_;
        if (rangePieces_ > 0) {
            // Every block combines the pieces itself: the same few values in
            // the same order, so every thread finds the same scale.
            float lowest = 0.0f, highest = 0.0f;
            const float* ranges = buffer_.pieceRanges.data();
            for (int64_t i = 0; i < rangePieces_; ++i) {
                lowest = std::min(lowest, ranges[2 * i]);
                highest = std::max(highest, ranges[2 * i + 1]);
            }
            byteQuantization(lowest, highest, found.first, found.second);
            shared = &found;
        }
        for (int64_t r = first; r < last; ++r) {
            const float* x = source_.a + r * source_.rowStride;
            if (wide && columnStride != 1) {
                gathered.resize(static_cast<size_t>(depth));
                for (int64_t p = 0; p < depth; ++p) gathered[static_cast<size_t>(p)] = x[p * columnStride];
                x = gathered.data();
            }
            float scale = 1.0f;
            int32_t zero = 0;
            if (shared) {
                scale = shared->first;
                zero = shared->second;
            } else {
                float lowest = 0.0f, highest = 0.0f;
                if (wide)
                    rowRangeAvx512(x, depth, lowest, highest);
                else
                    rowRange(x, columnStride, depth, lowest, highest);
                byteQuantization(lowest, highest, scale, zero);
            }
            uint8_t* codes = buffer_.codes.data() + r * view.stride;
            if (wide)
                quantizeRowAvx512(x, depth, scale, zero, codes);
            else
                quantizeRow(x, columnStride, depth, scale, zero, codes);
            std::fill(codes + depth, codes + view.stride, uint8_t(0));
            buffer_.scales[static_cast<size_t>(r)] = scale * rowFactor_;
            buffer_.zeros[static_cast<size_t>(r)] = zero;
            (wide ? sumBlocksAvx512 : sumBlocks)(codes, depth, view.blocks, view.blockDepth,
                                                 buffer_.blockSums.data() + r * view.blocks);
        }
    }

private:
    FloatRows source_;
    QuantizedRowsBuffer& buffer_;
    const std::pair<float, int32_t>* shared_;
    float rowFactor_;
    int64_t rangePieces_ = 0;
};

}  // namespace

const QuantizedRows& quantizeRows(int64_t rows, int64_t depth, const float* a, int64_t rowStride, int64_t columnStride,
                                  const QuantizedMatrix& weights, QuantizedRowsBuffer& buffer) {
    const RowQuantizer quantize({rows, depth, a, rowStride, columnStride}, weights, buffer, nullptr, 1.0f);
    parallelRange(rows, quantize.grain(), quantize);
    return quantize.view();
}

const QuantizedRows& quantizeRowsTogether(float scale, int32_t zero, int64_t rows, int64_t depth, const float* a,
                                          int64_t rowStride, int64_t columnStride, const QuantizedMatrix& weights,
                                          QuantizedRowsBuffer& buffer) {
    const std::pair<float, int32_t> shared{scale, zero};
    const RowQuantizer quantize({rows, depth, a, rowStride, columnStride}, weights, buffer, &shared, 1.0f);
    parallelRange(rows, quantize.grain(), quantize);
    return quantize.view();
}

const QuantizedRows& integerRows(int64_t rows, int64_t depth, const void* codes, int64_t rowStride,
                                 int64_t columnStride, ElementType type, const int32_t* zeros,
                                 const QuantizedMatrix& weights, QuantizedRowsBuffer& buffer) {
    prepareRows(buffer, rows, depth, weights);
    const QuantizedRows& view = buffer.view;
    // Signed codes are stored plus 128, as unsigned bytes.
    const bool isSigned = type == ElementType::Int8;
    const auto* source = static_cast<const uint8_t*>(codes);
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* out = buffer.codes.data() + r * view.stride;
        const uint8_t* in = source + r * rowStride;
        for (int64_t p = 0; p < depth; ++p) out[p] = static_cast<uint8_t>(in[p * columnStride] ^ (isSigned ? 0x80 : 0));
        std::fill(out + depth, out + view.stride, uint8_t(0));
        buffer.scales[static_cast<size_t>(r)] = 1.0f;
        buffer.zeros[static_cast<size_t>(r)] = isSigned ? zeros[r] + 128 : zeros[r];
        sumBlocks(out, depth, view.blocks, view.blockDepth, buffer.blockSums.data() + r * view.blocks);
    }
    return view;
}

void rangeWithZero(const float* x, int64_t count, float& lowest, float& highest) {
    if (hasAvx512())
        rowRangeAvx512(x, count, lowest, highest);
    else
        rowRange(x, 1, count, lowest, highest);
}

void byteQuantization(float lowest, float highest, float& scale, int32_t& zero) {
    // All zeros (or only NaN): any scale represents them; 1 avoids a division by zero.
    scale = highest == lowest ? 1.0f : (highest - lowest) / 255.0f;
    zero = static_cast<int32_t>(std::clamp(std::nearbyint(0.0f - lowest / scale), 0.0f, 255.0f));
}

void quantizeToBytes(const float* x, int64_t count, float scale, int32_t zero, uint8_t* out) {
    if (hasAvx512())
        quantizeRowAvx512(x, count, scale, zero, out);
    else
        quantizeRow(x, 1, count, scale, zero, out);
}

namespace {

// (sum - zero corrections) for one block, exact in 64 bits.
inline int64_t correctedSum(int32_t sum, int32_t rowZero, int32_t rowSum, int32_t columnZero, int32_t columnSum,
                            int64_t depth) {
    return static_cast<int64_t>(sum) - static_cast<int64_t>(columnZero) * rowSum -
           static_cast<int64_t>(rowZero) * columnSum + depth * rowZero * static_cast<int64_t>(columnZero);
}

// Where a tile's floats go: rows `stride` apart, written by the first block
// (`assign`) and added to by the others.
struct TileValues {
    float* values = nullptr;
    int64_t stride = 0;
    bool assign = false;
};

// values[r][j] += (sums[r][j] less the zero-point corrections) * rowScales[r]
// * scales[j] over a tile's `count` rows and a whole panel, for weights whose
// columns share the zero point `columnZero` and a block `depth` deep.
inline __attribute__((always_inline)) void addScaledSumsPlain(int64_t count, const int32_t* __restrict sums,
                                                              const int32_t* rowZeros, const int32_t* rowSums,
                                                              int64_t rowSumStride, const float* rowScales,
                                                              const int32_t* __restrict codeSums,
                                                              const float* __restrict scales, int32_t columnZero,
                                                              int64_t depth, TileValues target) {
    for (int64_t r = 0; r < count; ++r) {
        const int32_t rowZero = rowZeros[r];
        const int32_t fixed = columnZero * (depth * rowZero - rowSums[r * rowSumStride]);
        const float rowScale = rowScales[r];
        const int32_t* line = sums + r * panelWidth;
        float* __restrict value = target.values + r * target.stride;
        // Written out twice on purpose: one loop body shared through a
        // lambda measured a fifth slower in the 8-bit product.
        if (target.assign)
            for (int64_t j = 0; j < panelWidth; ++j)
                value[j] = static_cast<float>(line[j] - rowZero * codeSums[j] + fixed) * (rowScale * scales[j]);
        else
            for (int64_t j = 0; j < panelWidth; ++j)
                value[j] += static_cast<float>(line[j] - rowZero * codeSums[j] + fixed) * (rowScale * scales[j]);
    }
}

__attribute__((target("avx512f,avx512bw"))) void addScaledSumsAvx512(int64_t count, const int32_t* sums,
                                                                     const int32_t* rowZeros, const int32_t* rowSums,
                                                                     int64_t rowSumStride, const float* rowScales,
                                                                     const int32_t* codeSums, const float* scales,
                                                                     int32_t columnZero, int64_t depth,
                                                                     TileValues target) {
    addScaledSumsPlain(count, sums, rowZeros, rowSums, rowSumStride, rowScales, codeSums, scales, columnZero, depth,
                       target);
}

void addScaledSumsBaseline(int64_t count, const int32_t* sums, const int32_t* rowZeros, const int32_t* rowSums,
                           int64_t rowSumStride, const float* rowScales, const int32_t* codeSums, const float* scales,
                           int32_t columnZero, int64_t depth, TileValues target) {
    addScaledSumsPlain(count, sums, rowZeros, rowSums, rowSumStride, rowScales, codeSums, scales, columnZero, depth,
                       target);
}

// Chosen by the processor alone, not by the tiles' instruction set: every
// tile gives the same sums, and so every choice the same floats.
void addScaledSums(int64_t count, const int32_t* sums, const int32_t* rowZeros, const int32_t* rowSums,
                   int64_t rowSumStride, const float* rowScales, const int32_t* codeSums, const float* scales,
                   int32_t columnZero, int64_t depth, TileValues target) {
    static const auto chosen = hasAvx512() ? &addScaledSumsAvx512 : &addScaledSumsBaseline;
    chosen(count, sums, rowZeros, rowSums, rowSumStride, rowScales, codeSums, scales, columnZero, depth, target);
}

// A tile's finished floats (rows [row, row + count) of one panel) through
// the epilogue into the output.
void writeTile(const IntegerProductOutput& out, int64_t row, int64_t count, int64_t firstColumn, int64_t columns,
               float* values) {
    applyProductEpilogue(out.epilogue.fromRow(row), count, columns, firstColumn, values, panelWidth);
    for (int64_t r = 0; r < count; ++r) {
        float* target = out.c + (row + r) * out.rowStride + firstColumn * out.columnStride;
        const float* value = values + r * panelWidth;
        if (out.columnStride == 1)
            std::memcpy(target, value, static_cast<size_t>(columns) * sizeof(float));
        else
            for (int64_t j = 0; j < columns; ++j) target[j * out.columnStride] = value[j];
    }
}

// Whether the tiles for weights in blocks take this product: float results,
// several blocks and one zero point shared by every column.
bool takesBlockedTiles(const QuantizedMatrix& w, const IntegerProductOutput& out, const TileSet& tiles) {
    return tiles.blocked && !out.integers && w.blocks() > 1 && !w.blockZeroPoints(0) && w.blockDepth() <= smallDepth;
}

void runBlockedPanel(const QuantizedRows& a, const QuantizedMatrix& w, const IntegerProductOutput& out, int64_t panel,
                     int64_t rowFirst, int64_t rowLast, const TileSet& tiles) {
    alignas(64) float values[blockedTileRows * panelWidth];
    const int64_t firstColumn = panel * panelWidth, columns = std::min(panelWidth, w.columns() - firstColumn);
    BlockedTileArgs args;
    args.blocks = w.blocks();
    args.groupsPerBlock = w.blockDepth() / groupDepth;
    args.groups = w.groups();
    args.blockDepth = w.blockDepth();
    args.depth = w.rows();
    args.groupBytes = w.groupBytes();
    args.rowSumStride = a.blocks;
    args.codeSums = w.blockCodeSums(0) + firstColumn;
    args.scales = w.blockScales(0) + firstColumn;
    args.columnStride = w.blockScales(1) - w.blockScales(0);
    args.columnZero = -w.offset();
    for (int64_t row = rowFirst; row < rowLast; row += blockedTileRows) {
        const int64_t count = std::min(blockedTileRows, rowLast - row);
        args.rowZeros = a.zeros + row;
        args.rowScales = a.scales + row;
        args.rowSums = a.blockSums + row * a.blocks;
        tiles.blocked(count, w.fourBit())(a.codes + row * a.stride, a.stride, w.panel(panel), args, values);
        writeTile(out, row, count, firstColumn, columns, values);
    }
}

// Rows [rowFirst, rowLast) of A against one panel: tile by tile, block by
// block, into the output (straight into it where a whole panel's columns lie
// side by side there, else through a scratch tile).
void runPanel(const QuantizedRows& a, const QuantizedMatrix& w, const IntegerProductOutput& out, int64_t panel,
              int64_t rowFirst, int64_t rowLast, const TileSet& tiles) {
    alignas(64) int32_t sums[largestTileRows * panelWidth];
    alignas(64) float scratch[largestTileRows * panelWidth];
    const int64_t firstColumn = panel * panelWidth, columns = std::min(panelWidth, w.columns() - firstColumn);
    const int64_t groupsPerBlock = w.blocks() == 1 ? w.groups() : w.blockDepth() / groupDepth;
    const bool direct = !out.integers && out.columnStride == 1 && columns == panelWidth;
    for (int64_t row = rowFirst; row < rowLast; row += tiles.rows) {
        const int64_t count = std::min(tiles.rows, rowLast - row);
        const TileFunction tile = (w.fourBit() ? tiles.nibblesByRows : tiles.byRows)[static_cast<size_t>(count - 1)];
        TileValues target{scratch, panelWidth, true};
        if (direct) target = {out.c + row * out.rowStride + firstColumn, out.rowStride, true};
        for (int64_t block = 0; block < w.blocks(); ++block) {
            const int64_t firstGroup = block * groupsPerBlock;
            const int64_t groups = std::min(groupsPerBlock, w.groups() - firstGroup);
            const int64_t depth = std::min(w.blockDepth(), w.rows() - block * w.blockDepth());
            tile(a.codes + row * a.stride + firstGroup * groupDepth, a.stride,
                 w.panel(panel) + firstGroup * w.groupBytes(), groups, sums);
            const int32_t* codeSums = w.blockCodeSums(block) + firstColumn;
            const int32_t* givenZeros = w.blockZeroPoints(block);
            // One zero point for every column: the corrections in 32 bits
            // (exact at this depth), over whole panels, for the tile at once.
            const bool sharedZero = !out.integers && !givenZeros && depth <= smallDepth;
            if (sharedZero)
                addScaledSums(count, sums, a.zeros + row, a.blockSums + row * a.blocks + block, a.blocks,
                              a.scales + row, codeSums, w.blockScales(block) + firstColumn, -w.offset(), depth, target);
            else if (target.assign && !out.integers)
                for (int64_t r = 0; r < count; ++r)
                    std::fill(target.values + r * target.stride, target.values + r * target.stride + columns, 0.0f);
            target.assign = false;
            for (int64_t r = 0; r < count && !sharedZero; ++r) {
                const int64_t i = row + r;
                const int32_t rowZero = a.zeros[i], rowSum = a.blockSums[i * a.blocks + block];
                const int32_t* line = sums + r * panelWidth;
                if (out.integers) {
                    int32_t* target = out.integers + i * out.rowStride + firstColumn * out.columnStride;
                    for (int64_t j = 0; j < columns; ++j)
                        target[j * out.columnStride] = static_cast<int32_t>(static_cast<uint32_t>(
                            correctedSum(line[j], rowZero, rowSum, w.zeroPoint(block, firstColumn + j),
                                         w.codeSum(block, firstColumn + j), depth)));
                    continue;
                }
                float* value = target.values + r * target.stride;
                const float* scales = w.blockScales(block) + firstColumn;
                const float rowScale = a.scales[i];
                for (int64_t j = 0; j < columns; ++j) {
                    const int64_t column = firstColumn + j;
                    const int64_t exact =
                        correctedSum(line[j], rowZero, rowSum, w.zeroPoint(block, column), codeSums[j], depth);
                    value[j] += static_cast<float>(exact) * (rowScale * scales[j]);
                }
            }
        }
        if (direct)
            applyProductEpilogue(out.epilogue.fromRow(row), count, columns, firstColumn, target.values, out.rowStride);
        else if (!out.integers)
            writeTile(out, row, count, firstColumn, columns, scratch);
    }
}

}  // namespace

namespace {

// The product's work in units of one chunk of rows against one panel,
// chunk by chunk, so the units a thread takes in a row share their rows;
// the call runs units [first, last).
class ProductUnits {
public:
    ProductUnits(const QuantizedRows& a, const QuantizedMatrix& w, const IntegerProductOutput& out,
                 IntegerInstructions instructions)
        : a_(a),
          w_(w),
          out_(out),
          tiles_(tileSet(instructions)),
          blocked_(takesBlockedTiles(w, out, tiles_)),
          panels_(divideRoundingUp(w.columns(), panelWidth)) {
        if (a.depth != w.rows() || a.blocks != w.blocks()) kernelFailure("the quantized rows do not fit the weights");
        if (out.integers && w.blocks() != 1) kernelFailure("an integer result takes weights of one block");
    }

    int64_t count() const { return divideRoundingUp(a_.rows, rowChunk) * panels_; }
    // Units a block of the split takes at least.
    int64_t grain() const {
        const int64_t unitWork = std::min(rowChunk, a_.rows) * panelWidth * w_.groups() * groupDepth;
        return std::max<int64_t>(1, smallestUnitWork / std::max<int64_t>(unitWork, 1));
    }

    void operator()(int64_t first, int64_t last) const {
        for (int64_t unit = first; unit < last; ++unit) {
            const int64_t chunk = unit / panels_, panel = unit % panels_;
            const int64_t rowFirst = chunk * rowChunk, rowLast = std::min(a_.rows, (chunk + 1) * rowChunk);
            if (blocked_)
                runBlockedPanel(a_, w_, out_, panel, rowFirst, rowLast, tiles_);
            else
                runPanel(a_, w_, out_, panel, rowFirst, rowLast, tiles_);
        }
    }

private:
    const QuantizedRows& a_;
    const QuantizedMatrix& w_;
    const IntegerProductOutput& out_;
    const TileSet& tiles_;
    bool blocked_;
    int64_t panels_;
};

}  // namespace

void integerProduct(const QuantizedRows& a, const QuantizedMatrix& w, const IntegerProductOutput& out,
                    IntegerInstructions instructions) {
    if (a.rows <= 0 || w.columns() <= 0) return;
    const ProductUnits units(a, w, out, instructions);
    parallelRange(units.count(), units.grain(), units);
}

void quantizedProduct(const FloatRows& rows, const std::pair<float, int32_t>* shared, float rowFactor,
                      const QuantizedMatrix& w, QuantizedRowsBuffer& buffer, const IntegerProductOutput& out,
                      IntegerInstructions instructions) {
    const RowQuantizer quantize(rows, w, buffer, shared, rowFactor);
    if (rows.rows <= 0 || w.columns() <= 0) return;
    const ProductUnits units(quantize.view(), w, out, instructions);
    parallelStages(rows.rows, quantize.grain(), quantize, units.count(), units.grain(), units);
}

void quantizedProduct(const FloatRows& rows, const FloatSpan& whole, float rowFactor, const QuantizedMatrix& w,
                      QuantizedRowsBuffer& buffer, const IntegerProductOutput& out, IntegerInstructions instructions) {
    RowQuantizer quantize(rows, w, buffer, nullptr, rowFactor);
    if (rows.rows <= 0 || w.columns() <= 0) return;
    constexpr int64_t pieceLength = int64_t(1) << 14;
    const int64_t pieces = std::max<int64_t>(1, divideRoundingUp(whole.count, pieceLength));
    buffer.pieceRanges.assign(static_cast<size_t>(2 * pieces), 0.0f);
    quantize.shareRangeOfPieces(pieces);
    const auto findRanges = [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
            const int64_t start = i * pieceLength, length = std::min(pieceLength, whole.count - start);
            float* range = buffer.pieceRanges.data() + 2 * i;
            if (length > 0) rangeWithZero(whole.data + start, length, range[0], range[1]);
        }
    };
    const ProductUnits units(quantize.view(), w, out, instructions);
    parallelStages(pieces, 1, findRanges, rows.rows, quantize.grain(), quantize, units.count(), units.grain(), units);
}

void quantizedProduct(int64_t rows, int64_t depth, const RowSource& source, float rowFactor, const QuantizedMatrix& w,
                      QuantizedRowsBuffer& buffer, const IntegerProductOutput& out, IntegerInstructions instructions) {
    if (rows <= 0 || w.columns() <= 0) return;
    buffer.madeRows.resize(static_cast<size_t>(rows * depth));
    float* made = buffer.madeRows.data();
    RowQuantizer quantize({rows, depth, made, depth, 1}, w, buffer, nullptr, rowFactor);
    buffer.pieceRanges.assign(static_cast<size_t>(2 * rows), 0.0f);
    quantize.shareRangeOfPieces(rows);
    const auto makeRows = [&](int64_t first, int64_t last) {
        source.make(source.context, first, last - first, made + first * depth);
        for (int64_t r = first; r < last; ++r) {
            float* range = buffer.pieceRanges.data() + 2 * r;
            rangeWithZero(made + r * depth, depth, range[0], range[1]);
        }
    };
    const ProductUnits units(quantize.view(), w, out, instructions);
    parallelStages(rows, quantize.grain(), makeRows, rows, quantize.grain(), quantize, units.count(), units.grain(),
                   units);
}

}  // namespace onnxgraph

#pragma GCC diagnostic pop
