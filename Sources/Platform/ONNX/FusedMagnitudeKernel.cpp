// sqrt(a^2 + b^2) in one pass, for the squares, Add and Sqrt the loader
// merged: over a and b of one shape, or over the two halves of one input
// where the merged Slices part it into halves along one axis (the real and
// imaginary parts of a framing transform's output), read where they lie.
// Other shapes, types and exponents run the original nodes.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/VectorMath.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace onnxgraph {

namespace {

// Slices of one value along one axis, as constants give them at load.
struct Halves {
    bool known = false;  // [0, half) and [half, 2 half) of one axis
    int64_t axis = 0;
    int64_t half = 0;
};

// The one value of a constant input, or `fallback` when it is absent.
bool constantValue(const NodeInfo& info, size_t index, int64_t fallback, int64_t& value) {
    if (!info.hasInput(index)) {
        value = fallback;
        return true;
    }
    const Tensor* tensor = info.constantInput(index);
    if (!tensor || tensor->count() != 1 || !tensor->raw()) return false;
    value = tensor->integerAt(0);
    return true;
}

Halves halvesOf(const NodeInfo& info) {
    int64_t start0 = 0, end0 = 0, axis0 = 0, step0 = 0, start1 = 0, end1 = 0, axis1 = 0, step1 = 0;
    if (!constantValue(info, 1, 0, start0) || !constantValue(info, 2, 0, end0) || !constantValue(info, 3, 0, axis0) ||
        !constantValue(info, 4, 1, step0) || !constantValue(info, 5, 0, start1) || !constantValue(info, 6, 0, end1) ||
        !constantValue(info, 7, 0, axis1) || !constantValue(info, 8, 1, step1))
        return {};
    // An end past the dimension stops at its end (the second half's "to the
    // end" is the largest integer).
    const bool halves =
        start0 == 0 && end0 > 0 && start1 == end0 && end1 / 2 >= end0 && axis0 == axis1 && step0 == 1 && step1 == 1;
    return {halves, axis0, end0};
}

// Whether a constant exponent input is 2 (absent: the value times itself).
bool squaresPlainly(const NodeInfo& info, size_t index) {
    if (!info.hasInput(index)) return true;
    const Tensor* exponent = info.constantInput(index);
    return exponent && exponent->count() == 1 && exponent->raw() && exponent->numberAt(0) == 2.0;
}

KernelFunction makeMagnitude(const NodeInfo& info) {
    const bool sliced = info.attributes.integer("sliced", 0) != 0;
    const size_t exponents = sliced ? 9 : 2;
    auto unfused = std::make_shared<KernelChain>();
    int a = 0, b = 1;
    if (sliced) {
        a = KernelChain::resultOf(unfused->add(info, "Slice", {}, {0, 1, 2, 3, 4}));
        b = KernelChain::resultOf(unfused->add(info, "Slice", {}, {0, 5, 6, 7, 8}));
    }
    const auto square = [&](int value, size_t exponent) {
        const bool power = info.hasInput(exponent);
        return KernelChain::resultOf(
            unfused->add(info, power ? "Pow" : "Mul", {}, {value, power ? static_cast<int>(exponent) : value}));
    };
    const int squareA = square(a, exponents), squareB = square(b, exponents + 1);
    const size_t sum = unfused->add(info, "Add", {}, {squareA, squareB});
    unfused->add(info, "Sqrt", {}, {KernelChain::resultOf(sum)});
    const bool plainSquares = squaresPlainly(info, exponents) && squaresPlainly(info, exponents + 1);
    const Halves halves = sliced ? halvesOf(info) : Halves{};
    if (sliced) {
        return [unfused, plainSquares, halves](KernelContext& c) {
            const Tensor& x = c.input(0);
            if (!plainSquares || !halves.known || x.type() != ElementType::Float32 || x.rank() == 0) {
                unfused->run(c);
                return;
            }
            const auto axis = static_cast<size_t>(normalizeAxis(halves.axis, static_cast<int64_t>(x.rank())));
            if (x.dim(axis) != 2 * halves.half) {
                unfused->run(c);
                return;
            }
            // Each of the outer blocks holds a run of the first half, then
            // one of the second.
            int64_t inner = halves.half;
            for (size_t d = axis + 1; d < x.rank(); ++d) inner *= x.dim(d);
            Shape shape = x.shape();
            shape[axis] = halves.half;
            Tensor& out = c.output(0);
            out.resize(ElementType::Float32, shape);
            forEachHalvesStretch(x.data<float>(), out.data<float>(), out.count(), inner, vectorMagnitude);
        };
    }
    return [unfused, plainSquares](KernelContext& c) {
        if (!plainSquares || !forEachFloatPairStretch(c, c.input(0), c.input(1), vectorMagnitude)) unfused->run(c);
    };
}

}  // namespace

void registerFusedMagnitudeKernel(KernelRegistry& r) { r[fusedMagnitudeOperator] = {makeMagnitude}; }

}  // namespace onnxgraph
