#pragma once

// The 8-bit product's tile on the processor's matrix unit (AMX): 16 x 64-byte
// tiles of activation codes times tiles of weight codes into 16 x 16 tiles of
// 32-bit sums, 16384 multiply-adds an instruction.

#include <cstdint>

namespace onnxgraph {

// Whether the processor has the matrix unit's 8-bit products and the system
// has granted this process the state they need (asked once; a refusal, or
// an older system that does not know the request, leaves it false).
bool amxTilesUsable();

// sums[r * 32 + j], r < rows (1..32), j < 32: the sums over `groups` groups
// of four steps of a[r * lda + step] times one panel's codes, as the vector
// tiles compute them (b: groups of 32 columns x 4 steps, 128 bytes each, or
// with `nibbles` 64 bytes each, value v's low nibble for v < 64, else byte
// v - 64's high nibble). The tile reads whole tiles of rows: rows up to the
// next multiple of 32 must be readable (the quantized rows are padded so).
void amxTile(int64_t rows, bool nibbles, const uint8_t* a, int64_t lda, const int8_t* b, int64_t groups,
             int32_t* sums);

}  // namespace onnxgraph
