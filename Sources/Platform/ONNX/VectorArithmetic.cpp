// Compiled once per instruction set by Highway's foreach_target; the entry
// point at the end picks the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/VectorArithmetic.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/VectorArithmetic.h"

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Each operation has a vector form for the main loops and a float form for the elements left after
// the last full vector.
struct AddOp {
    template <class V>
    HWY_INLINE V operator()(V a, V b) const {
        return hn::Add(a, b);
    }
    float operator()(float a, float b) const { return a + b; }
};
struct SubOp {
    template <class V>
    HWY_INLINE V operator()(V a, V b) const {
        return hn::Sub(a, b);
    }
    float operator()(float a, float b) const { return a - b; }
};
struct MulOp {
    template <class V>
    HWY_INLINE V operator()(V a, V b) const {
        return hn::Mul(a, b);
    }
    float operator()(float a, float b) const { return a * b; }
};
struct DivOp {
    template <class V>
    HWY_INLINE V operator()(V a, V b) const {
        return hn::Div(a, b);
    }
    float operator()(float a, float b) const { return a / b; }
};

// Steps are compile-time here so each form is a plain vector loop. A
// repeated value is read once, before r is written (r may hold it).
template <class Op, int aStep, int bStep>
HWY_INLINE void arithmeticLoop(const float* a, const float* b, float* r, int64_t n) {
    // Nothing is read when n is 0 or less; from here on a[0] and b[0] exist.
    if (n <= 0) return;
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const Op op;
    const float aValue = a[0], bValue = b[0];
    const auto aRepeated = hn::Set(d, aValue), bRepeated = hn::Set(d, bValue);
    const auto loadA = [&](int64_t i) { return aStep == 0 ? aRepeated : hn::LoadU(d, a + i); };
    const auto loadB = [&](int64_t i) { return bStep == 0 ? bRepeated : hn::LoadU(d, b + i); };
    int64_t i = 0;
    // Two vectors per pass, then one, then single elements. For example, with 8 lanes and n = 37,
    // two passes cover 32 elements, a single vector would pass the end, and the last 5 go one by
    // one.
    for (; i + 2 * lanes <= n; i += 2 * lanes) {
        const auto r0 = op(loadA(i), loadB(i));
        const auto r1 = op(loadA(i + lanes), loadB(i + lanes));
        hn::StoreU(r0, d, r + i);
        hn::StoreU(r1, d, r + i + lanes);
    }
    for (; i + lanes <= n; i += lanes) hn::StoreU(op(loadA(i), loadB(i)), d, r + i);
    for (; i < n; ++i) r[i] = op(aStep == 0 ? aValue : a[i], bStep == 0 ? bValue : b[i]);
}

template <class Op>
HWY_INLINE void arithmeticWithSteps(const float* a, int64_t aStep, const float* b, int64_t bStep, float* r, int64_t n) {
    // Any step other than 1 is treated as 0, which repeats that operand's first value over all n
    // results.
    if (aStep == 1 && bStep == 1)
        arithmeticLoop<Op, 1, 1>(a, b, r, n);
    else if (aStep == 1)
        arithmeticLoop<Op, 1, 0>(a, b, r, n);
    else if (bStep == 1)
        arithmeticLoop<Op, 0, 1>(a, b, r, n);
    else
        arithmeticLoop<Op, 0, 0>(a, b, r, n);
}

void ArithmeticLoop(VectorOperation op, const float* a, int64_t aStep, const float* b, int64_t bStep, float* r,
                    int64_t n) {
    switch (op) {
        case VectorOperation::add: arithmeticWithSteps<AddOp>(a, aStep, b, bStep, r, n); return;
        case VectorOperation::sub: arithmeticWithSteps<SubOp>(a, aStep, b, bStep, r, n); return;
        case VectorOperation::mul: arithmeticWithSteps<MulOp>(a, aStep, b, bStep, r, n); return;
        case VectorOperation::div: arithmeticWithSteps<DivOp>(a, aStep, b, bStep, r, n); return;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace onnxgraph {

HWY_EXPORT(ArithmeticLoop);

void vectorArithmetic(VectorOperation op, const float* a, int64_t aStep, const float* b, int64_t bStep, float* r,
                      int64_t n) {
    // The instruction set is picked at run time, among those compiled, as the best one this
    // processor supports.
    HWY_DYNAMIC_DISPATCH(ArithmeticLoop)(op, a, aStep, b, bStep, r, n);
}

}  // namespace onnxgraph
#endif
