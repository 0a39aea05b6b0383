// Activations with parameters (LeakyRelu, HardSigmoid, Gelu), Softplus, and
// Dropout as inference runs it.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace onnxgraph {

namespace {

// Applies `f` to every element of a floating-point tensor; float16 and
// bfloat16 compute in float32.
template <class F>
void mapFloating(const Tensor& x, Tensor& out, F f) {
    // The output takes the input's type and shape. Each element is independent, so sub-ranges of
    // [0, n) are handed to parallelRange and each range fills its own slice.
    out.resize(x.type(), x.shape());
    const int64_t n = x.count();
    auto run = [&](const auto* p, auto* r) {
        parallelRange(n, elementGrain, [&](int64_t first, int64_t last) {
            for (int64_t i = first; i < last; ++i) r[i] = f(p[i]);
        });
    };
    switch (x.type()) {
        case ElementType::Float32: run(x.data<float>(), out.data<float>()); return;
        case ElementType::Double: run(x.data<double>(), out.data<double>()); return;
        case ElementType::Float16:
        case ElementType::BFloat16: {
            Tensor wide, result;
            // When the input is widened into `wide`, that tensor must outlive p, so it lives in
            // this scope; the float32 results are narrowed back to the input type by
            // convertElements.
            const float* p = asFloat(x, wide);
            result.resize(ElementType::Float32, x.shape());
            run(p, result.data<float>());
            convertElements(result.raw(), ElementType::Float32, out.raw(), x.type(), n);
            return;
        }
        default: kernelFailure("element type " + elementTypeName(x.type()) + " is not supported here");
    }
}

KernelFunction makeLeakyRelu(const NodeInfo& info) {
    const float alpha = info.attributes.number("alpha", 0.01f);
    return [=](KernelContext& c) {
        // The auto parameter serves both float and double. With the default alpha of 0.01, −3
        // becomes −0.03.
        mapFloating(c.input(0), c.output(0), [alpha](auto x) { return x < 0 ? x * alpha : x; });
    };
}

KernelFunction makeHardSigmoid(const NodeInfo& info) {
    const float alpha = info.attributes.number("alpha", 0.2f);
    const float beta = info.attributes.number("beta", 0.5f);
    return [=](KernelContext& c) {
        mapFloating(c.input(0), c.output(0), [=](auto x) {
            using T = decltype(x);
            const T y = static_cast<T>(alpha) * x + static_cast<T>(beta);
            // Clamped to [0, 1]. With the defaults, x = 2 gives 0.2·2 + 0.5 = 0.9, while x = 4
            // gives 1.3 and is clamped to 1.
            return y < T(0) ? T(0) : (y > T(1) ? T(1) : y);
        });
    };
}

// log(1 + e^x) without overflow: x + log1p(e^-x) above zero.
KernelFunction makeSoftplus(const NodeInfo&) {
    return [](KernelContext& c) {
        mapFloating(c.input(0), c.output(0), [](auto x) {
            using T = decltype(x);
            // For x = 100, exp(100) would overflow a float, but 100 + log1p(e^−100) stays finite
            // at 100.
            return x > T(0) ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
        });
    };
}

KernelFunction makeGelu(const NodeInfo& info) {
    const std::string approximate = info.attributes.text("approximate", "none");
    // Checked when the kernel is made, so a bad attribute fails at graph load rather than on each
    // run.
    if (approximate != "none" && approximate != "tanh") info.fail("approximate must be \"none\" or \"tanh\"");
    const bool viaTanh = approximate == "tanh";
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        // Only float32 with the exact erf form takes the vectorised path; double, the half-width
        // types and the tanh form all go through mapFloating.
        if (x.type() == ElementType::Float32 && !viaTanh) {
            // 0.5 x (1 + erf(x / sqrt 2)), the erf vectorised.
            Tensor& out = c.output(0);
            out.resize(ElementType::Float32, x.shape());
            const float* p = x.data<float>();
            float* r = out.data<float>();
            parallelRange(x.count(), elementGrain, [&](int64_t first, int64_t last) {
                // Each range first stores x/√2 in the output, then applies erf in place over the
                // same range, then combines the result with the original input. The ranges do not
                // overlap, so no two threads touch the same element.
                for (int64_t i = first; i < last; ++i) r[i] = p[i] * 0.70710678118654752f;
                vectorErf(r + first, r + first, last - first);
                for (int64_t i = first; i < last; ++i) r[i] = 0.5f * p[i] * (1.0f + r[i]);
            });
            return;
        }
        mapFloating(x, c.output(0), [viaTanh](auto v) {
            using T = decltype(v);
            if (viaTanh) return T(0.5) * v * (T(1) + std::tanh(T(0.7978845608028654) * (v + T(0.044715) * v * v * v)));
            return T(0.5) * v * (T(1) + std::erf(v * T(0.7071067811865476)));
        });
    };
}

// Inference only: the output is the input and the mask all true. Training
// mode drops random elements, which a deterministic runtime does not do; it
// is refused unless its ratio is 0.
KernelFunction makeDropout(const NodeInfo& info) {
    // Before opset 7 the mode comes from is_test, where 0, the default, means training.
    const bool legacyTraining = info.opset < 7 && info.attributes.integer("is_test", 0) == 0;
    return [=](KernelContext& c) {
        // From opset 12 the mode is the optional third input, read from its first element; an
        // absent or empty input means inference.
        const bool training = legacyTraining || (info.opset >= 12 && c.hasInput(2) && c.input(2).count() > 0 &&
                                                 c.input(2).integerAt(0) != 0);
        // From opset 12 the ratio comes from the optional second input, defaulting to 0.5; earlier
        // opsets read the ratio attribute.
        const double ratio = info.opset >= 12 ? (c.hasInput(1) && c.input(1).count() > 0 ? c.input(1).numberAt(0) : 0.5)
                                              : info.attributes.number("ratio", 0.5f);
        // A training run with ratio 0 drops nothing, so it is allowed and behaves like inference.
        if (training && ratio != 0.0)
            throw GraphError(GraphError::Kind::unsupportedOperator, "Dropout in training mode is not supported");
        const Tensor& x = c.input(0);
        c.output(0) = x;
        if (c.wantsOutput(1)) {
            Tensor& mask = c.output(1);
            mask.resize(ElementType::Bool, x.shape());
            // The mask is all ones, so every element counts as kept.
            std::fill(mask.data<uint8_t>(), mask.data<uint8_t>() + mask.count(), uint8_t{1});
        }
    };
}

}  // namespace

void registerActivationKernels(KernelRegistry& r) {
    // Each operator name maps to the factory that builds its kernel from the node's information.
    r["LeakyRelu"] = {makeLeakyRelu};
    r["HardSigmoid"] = {makeHardSigmoid};
    r["Softplus"] = {makeSoftplus};
    r["Gelu"] = {makeGelu};
    r["Dropout"] = {makeDropout, true};
}

}  // namespace onnxgraph
