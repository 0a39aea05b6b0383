#pragma once

// Element loops over broadcast operands, shared by the element-wise kernels.

#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <array>

namespace onnxgraph {

// Elements per block when an element loop is split over threads.
inline constexpr int64_t elementGrain = 16384;

// Rows of `length` elements per block.
inline int64_t rowGrain(int64_t length) { return std::max<int64_t>(1, elementGrain / std::max<int64_t>(length, 1)); }

// Calls `inner(outOffset, offsets, length, innerStrides)` for runs
// [firstRun, lastRun) along the last dimension of `shape`, where `offsets[k]`
// is operand k's element offset at the run's start and `innerStrides[k]` its
// step along the run.
template <size_t N, class Strides, class Inner>
void forEachRunIn(const Shape& shape, const std::array<Strides, N>& strides, int64_t firstRun, int64_t lastRun,
                  Inner&& inner) {
    const size_t rank = shape.size();
    if (rank == 0) {
        std::array<int64_t, N> offsets{};
        std::array<int64_t, N> steps{};
        if (firstRun == 0 && lastRun > 0) inner(int64_t(0), offsets, int64_t(1), steps);
        return;
    }
    const int64_t length = shape[rank - 1];
    std::array<int64_t, N> steps{};
    for (size_t k = 0; k < N; ++k) steps[k] = strides[k][rank - 1];
    Shape index(rank, 0);
    std::array<int64_t, N> offsets{};
    for (int64_t rest = firstRun, d = static_cast<int64_t>(rank) - 2; d >= 0; --d) {
        index[static_cast<size_t>(d)] = rest % shape[static_cast<size_t>(d)];
        rest /= shape[static_cast<size_t>(d)];
        for (size_t k = 0; k < N; ++k) offsets[k] += index[static_cast<size_t>(d)] * strides[k][static_cast<size_t>(d)];
    }
    for (int64_t run = firstRun; run < lastRun; ++run) {
        inner(run * length, offsets, length, steps);
        for (size_t d = rank - 1; d-- > 0;) {
            ++index[d];
            for (size_t k = 0; k < N; ++k) offsets[k] += strides[k][d];
            if (index[d] < shape[d]) break;
            for (size_t k = 0; k < N; ++k) offsets[k] -= strides[k][d] * shape[d];
            index[d] = 0;
        }
    }
}

template <size_t N, class Strides, class Inner>
void forEachRun(const Shape& shape, const std::array<Strides, N>& strides, Inner&& inner) {
    const int64_t total = elementCount(shape);
    if (total == 0) return;
    const int64_t length = shape.empty() ? 1 : shape.back();
    forEachRunIn<N>(shape, strides, 0, total / length, inner);
}

// The same, split over the run's thread budget; for loops whose runs write
// disjoint outputs only.
template <size_t N, class Strides, class Inner>
void forEachRunInParallel(const Shape& shape, const std::array<Strides, N>& strides, Inner&& inner) {
    const int64_t total = elementCount(shape);
    if (total == 0) return;
    const int64_t length = shape.empty() ? 1 : shape.back();
    parallelRange(total / length, rowGrain(length),
                  [&](int64_t first, int64_t last) { forEachRunIn<N>(shape, strides, first, last, inner); });
}

// Calls block(a, aStep, b, bStep, r, length) for runs of the broadcast
// result r (contiguous), where a step is 1 for an operand that advances with
// the run, 0 for one that repeats a value and otherwise its stride. Operands
// that are whole or a single value make one run; the runs are split over the
// thread budget.
template <class A, class B, class R, class Block>
void broadcastBinaryRuns(const A* a, const Shape& aShape, const B* b, const Shape& bShape, R* r, const Shape& shape,
                         Block&& block) {
    const bool aWhole = aShape == shape, bWhole = bShape == shape;
    if ((aWhole || elementCount(aShape) == 1) && (bWhole || elementCount(bShape) == 1)) {
        parallelRange(elementCount(shape), elementGrain, [&](int64_t first, int64_t last) {
            block(a + (aWhole ? first : 0), int64_t(aWhole), b + (bWhole ? first : 0), int64_t(bWhole), r + first,
                  last - first);
        });
        return;
    }
    std::array<Shape, 2> strides{broadcastStrides(aShape, shape), broadcastStrides(bShape, shape)};
    forEachRunInParallel<2>(
        shape, strides,
        [&](int64_t out, const std::array<int64_t, 2>& o, int64_t length, const std::array<int64_t, 2>& s) {
            block(a + o[0], s[0], b + o[1], s[1], r + out, length);
        });
}

template <class A, class B, class R, class F>
void broadcastBinary(const A* a, const Shape& aShape, const B* b, const Shape& bShape, R* r, const Shape& shape, F f) {
    broadcastBinaryRuns(a, aShape, b, bShape, r, shape,
                        [&](const A* pa, int64_t aStep, const B* pb, int64_t bStep, R* pr, int64_t length) {
                            if (aStep == 1 && bStep == 1) {
                                for (int64_t i = 0; i < length; ++i) pr[i] = f(pa[i], pb[i]);
                            } else if (aStep == 1 && bStep == 0) {
                                const B v = *pb;
                                for (int64_t i = 0; i < length; ++i) pr[i] = f(pa[i], v);
                            } else if (aStep == 0 && bStep == 1) {
                                const A v = *pa;
                                for (int64_t i = 0; i < length; ++i) pr[i] = f(v, pb[i]);
                            } else {
                                for (int64_t i = 0; i < length; ++i) pr[i] = f(pa[i * aStep], pb[i * bStep]);
                            }
                        });
}

// Calls f with a value of the C++ type that stores `type` (bool as uint8_t;
// float16 and bfloat16 are not dispatched here).
template <class F>
void dispatchNumeric(ElementType type, F&& f) {
    switch (type) {
        case ElementType::Float32: f(float{}); break;
        case ElementType::Double: f(double{}); break;
        case ElementType::Int8: f(int8_t{}); break;
        case ElementType::Int16: f(int16_t{}); break;
        case ElementType::Int32: f(int32_t{}); break;
        case ElementType::Int64: f(int64_t{}); break;
        case ElementType::UInt8: f(uint8_t{}); break;
        case ElementType::Bool: f(uint8_t{}); break;
        case ElementType::UInt16: f(uint16_t{}); break;
        case ElementType::UInt32: f(uint32_t{}); break;
        case ElementType::UInt64: f(uint64_t{}); break;
        default: kernelFailure("element type " + elementTypeName(type) + " is not supported here");
    }
}

// `body(x, y, out, n)` over stretches of two float32 values of one shape into
// a float32 result of that shape (output 0), split over threads; false, with
// nothing written, when the values are anything else.
template <class Body>
bool forEachFloatPairStretch(KernelContext& c, const Tensor& x, const Tensor& y, Body&& body) {
    if (x.type() != ElementType::Float32 || y.type() != ElementType::Float32 || y.shape() != x.shape()) return false;
    Tensor& out = c.output(0);
    out.resize(ElementType::Float32, x.shape());
    const float* p = x.data<float>();
    const float* q = y.data<float>();
    float* r = out.data<float>();
    parallelRange(x.count(), elementGrain,
                  [&](int64_t first, int64_t last) { body(p + first, q + first, r + first, last - first); });
    return true;
}

// `body(first, second, out, n)` over stretches of a result of `count`
// elements, split over threads, where `input` is blocks of two runs of
// `inner` elements each (the two halves of one axis) and result element e
// reads element e % inner of both runs of block e / inner.
template <class Body>
void forEachHalvesStretch(const float* input, float* out, int64_t count, int64_t inner, Body&& body) {
    parallelRange(count, elementGrain, [&](int64_t first, int64_t last) {
        while (first < last) {
            const int64_t o = first / inner, i = first % inner, n = std::min(last - first, inner - i);
            const float* at = input + 2 * o * inner + i;
            body(at, at + inner, out + first, n);
            first += n;
        }
    });
}

inline bool isHalfType(ElementType type) { return type == ElementType::Float16 || type == ElementType::BFloat16; }

}  // namespace onnxgraph
