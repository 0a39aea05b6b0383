#pragma once

// The 8-bit kernel's tile for weights quantized in blocks down the shared
// dimension (4-bit weights with a scale per 32 steps, say): each block's
// exact sums are corrected for the zero points and scaled into float sums
// in registers, block after block, instead of leaving the tile after every
// block. For weights whose columns share one zero point.

#include <cstdint>

namespace onnxgraph {

struct BlockedTileArgs {
    int64_t blocks = 0, groupsPerBlock = 0, groups = 0;  // groups of four steps, in all
    int64_t blockDepth = 0, depth = 0;                   // steps per block, and in all
    int64_t groupBytes = 0;                              // of the panel, per group
    // Per tile row: the activations' zero point and scale, and their code
    // sums per block (row r's of block b at rowSums[r * rowSumStride + b]).
    const int32_t* rowZeros = nullptr;
    const float* rowScales = nullptr;
    const int32_t* rowSums = nullptr;
    int64_t rowSumStride = 0;
    // Per block and panel column (block b's at + b * columnStride): the
    // weights' code sums and scales; and the zero point they all share.
    const int32_t* codeSums = nullptr;
    const float* scales = nullptr;
    int64_t columnStride = 0;
    int32_t columnZero = 0;
};

using BlockedTileFunction = void (*)(const uint8_t* a, int64_t lda, const int8_t* panel, const BlockedTileArgs& args,
                                     float* values);

// Rows a blocked tile takes at most.
inline constexpr int64_t blockedTileRows = 6;

// The tile of `rows` (1..blockedTileRows) rows for 8-bit or 4-bit panels,
// writing values[r * 32 + j]; for processors with AVX-512 VNNI only.
BlockedTileFunction blockedTileAvx512Vnni(int64_t rows, bool nibbles);

}  // namespace onnxgraph
