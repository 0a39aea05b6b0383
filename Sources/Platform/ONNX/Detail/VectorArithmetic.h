#pragma once

// Element-wise arithmetic on two float32 operands a vector at a time (the
// widest the processor offers, chosen at run time), rounding as one scalar
// operation does. Each operand either advances by one element or repeats its
// first element (step 0).

#include <cstdint>

namespace onnxgraph {

enum class VectorOperation { add, sub, mul, div };

// r[i] = a[i * aStep] op b[i * bStep] for i < n, with each step 0 or 1; r may
// be a contiguous operand.
void vectorArithmetic(VectorOperation op, const float* a, int64_t aStep, const float* b, int64_t bStep, float* r,
                      int64_t n);

}  // namespace onnxgraph
