// Compiled once per instruction set by Highway's foreach_target; the entry
// points at the end pick the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/VectorMath.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include <cmath>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Above this e^x overflows float.
constexpr float largestExpArgument = 88.72283935546875f;

// e^x, 0 below -104 (as hn::Exp). With 512-bit vectors the power of two is
// applied by one scaling instruction instead of exponent bits built and
// multiplied in twice (it rounds once, subnormal results included), which
// about halves the cost: exponentials bound the activations after the
// block's products and its softmax.
template <class D, class V>
HWY_INLINE V ExpOf(D d, V x) {
#if HWY_TARGET <= HWY_AVX3
    if constexpr (hn::MaxLanes(D()) == 16) {
        // x = n ln 2 + r, |r| <= ln 2 / 2, ln 2 in two parts.
        const V n = hn::Round(hn::Mul(x, hn::Set(d, 1.442695040888963407359924681f)));
        V r = hn::MulAdd(n, hn::Set(d, -0.693145751953125f), x);
        r = hn::MulAdd(n, hn::Set(d, -1.428606765330187045e-6f), r);
        V p = hn::Set(d, 0.000198527617612853646278381f);
        p = hn::MulAdd(p, r, hn::Set(d, 0.00139304355252534151077271f));
        p = hn::MulAdd(p, r, hn::Set(d, 0.00833336077630519866943359f));
        p = hn::MulAdd(p, r, hn::Set(d, 0.0416664853692054748535156f));
        p = hn::MulAdd(p, r, hn::Set(d, 0.166666671633720397949219f));
        p = hn::MulAdd(p, r, hn::Set(d, 0.5f));
        p = hn::Add(hn::MulAdd(p, hn::Mul(r, r), r), hn::Set(d, 1.0f));
        const V y{_mm512_scalef_ps(p.raw, n.raw)};
        return hn::IfThenElseZero(hn::Ge(x, hn::Set(d, -104.0f)), y);
    }
#endif
    return hn::Exp(d, x);
}

struct ExpOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        const V limit = hn::Set(d, largestExpArgument);
        V r = ExpOf(d, hn::Min(x, limit));
        r = hn::IfThenElse(x > limit, hn::Inf(d), r);
        return hn::IfThenElse(hn::IsNaN(x), x, r);
    }
};

// 1 / (1 + e^-x) for x >= 0 and e^x / (1 + e^x) below, both from e^-|x|,
// which never overflows.
struct SigmoidOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        const V one = hn::Set(d, 1.0f);
        const V e = ExpOf(d, hn::Neg(hn::Abs(x)));
        const V s = one / (one + e);
        const V r = hn::IfThenElse(x >= hn::Zero(d), s, e * s);
        return hn::IfThenElse(hn::IsNaN(x), x, r);
    }
};

struct SwishOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        return x * SigmoidOp()(d, x);
    }
};

// ln x, with the C library's special values: -inf at ±0, NaN below 0.
struct LogOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        const V zero = hn::Zero(d);
        V r = hn::Log(d, x);
        r = hn::IfThenElse(x == zero, hn::Neg(hn::Inf(d)), r);
        r = hn::IfThenElse(x < zero, hn::NaN(d), r);
        r = hn::IfThenElse(x == hn::Inf(d), x, r);
        return hn::IfThenElse(hn::IsNaN(x), x, r);
    }
};

struct TanhOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        return hn::IfThenElse(hn::IsNaN(x), x, hn::Tanh(d, x));
    }
};

// Below 0.5 the Taylor series of erf; above, 1 - erfc with the Chebyshev fit
// of erfc (fractional error below 1.2e-7), saturating to 1.
struct ErfOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        const V a = hn::Abs(x);
        // Series: 2/sqrt(pi) * (x - x^3/3 + x^5/10 - x^7/42 + x^9/216 - x^11/1320)
        const V a2 = a * a;
        V series = hn::Set(d, -1.0f / 1320.0f);
        series = hn::MulAdd(series, a2, hn::Set(d, 1.0f / 216.0f));
        series = hn::MulAdd(series, a2, hn::Set(d, -1.0f / 42.0f));
        series = hn::MulAdd(series, a2, hn::Set(d, 1.0f / 10.0f));
        series = hn::MulAdd(series, a2, hn::Set(d, -1.0f / 3.0f));
        series = hn::MulAdd(series, a2, hn::Set(d, 1.0f));
        series = series * a * hn::Set(d, 1.1283791670955126f);
        // erfc(a) = t * exp(-a^2 + P(t)), t = 1 / (1 + a/2)
        const V t = hn::Set(d, 1.0f) / hn::MulAdd(a, hn::Set(d, 0.5f), hn::Set(d, 1.0f));
        V p = hn::Set(d, 0.17087277f);
        p = hn::MulAdd(p, t, hn::Set(d, -0.82215223f));
        p = hn::MulAdd(p, t, hn::Set(d, 1.48851587f));
        p = hn::MulAdd(p, t, hn::Set(d, -1.13520398f));
        p = hn::MulAdd(p, t, hn::Set(d, 0.27886807f));
        p = hn::MulAdd(p, t, hn::Set(d, -0.18628806f));
        p = hn::MulAdd(p, t, hn::Set(d, 0.09678418f));
        p = hn::MulAdd(p, t, hn::Set(d, 0.37409196f));
        p = hn::MulAdd(p, t, hn::Set(d, 1.00002368f));
        p = hn::MulAdd(p, t, hn::Set(d, -1.26551223f));
        const V exponent = hn::Min(hn::Max(p - a2, hn::Set(d, -104.0f)), hn::Zero(d));
        const V fit = hn::Set(d, 1.0f) - t * ExpOf(d, exponent);
        V r = hn::IfThenElse(a < hn::Set(d, 0.5f), series, hn::Min(fit, hn::Set(d, 1.0f)));
        r = hn::CopySignToAbs(r, x);
        return hn::IfThenElse(hn::IsNaN(x), x, r);
    }
};

// max(x, 0) as x > 0 ? x : 0 gives it: 0 for NaN.
struct ReluOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V x) const {
        return hn::IfThenElseZero(x > hn::Zero(d), x);
    }
};

// Rounded correctly, as std::sqrt.
struct SqrtOp {
    template <class D, class V>
    HWY_INLINE V operator()(D, V x) const {
        return hn::Sqrt(x);
    }
};

template <class Op>
HWY_INLINE void applyToAll(const float* x, float* r, int64_t n) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(Op()(d, hn::LoadU(d, x + i)), d, r + i);
    if (i < n) {
        HWY_ALIGN float tail[hn::MaxLanes(d)] = {};
        const auto rest = static_cast<size_t>(n - i);
        std::memcpy(tail, x + i, rest * sizeof(float));
        hn::Store(Op()(d, hn::Load(d, tail)), d, tail);
        std::memcpy(r + i, tail, rest * sizeof(float));
    }
}

// Adds the lanes of float vector v to double accumulator sum.
template <class DD, class D>
HWY_INLINE hn::Vec<DD> addWidened(DD dd, D d, hn::Vec<DD> sum, hn::Vec<D> v) {
#if HWY_TARGET == HWY_SCALAR
    (void)d;
    return hn::Add(sum, hn::PromoteTo(dd, v));
#else
    const hn::Half<D> half;
    return hn::Add(sum, hn::Add(hn::PromoteTo(dd, hn::LowerHalf(half, v)), hn::PromoteTo(dd, hn::UpperHalf(half, v))));
#endif
}

// Softmax (or its logarithm) of x[0..n) into y: the peak, e^(x - peak)
// summed in double, then the scaling. The last partial vector works from a
// copy padded with -inf, whose lanes weigh nothing.
void SoftmaxRowLoop(const float* x, float* y, int64_t n, bool logarithmic) {
    const hn::ScalableTag<float> d;
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, decltype(d)> dd;
#else
    const hn::Rebind<double, hn::Half<decltype(d)>> dd;
#endif
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const int64_t full = n - n % lanes;
    const auto rest = static_cast<size_t>(n - full);
    HWY_ALIGN float tail[hn::MaxLanes(d)];
    for (float& v : tail) v = -INFINITY;
    std::memcpy(tail, x + full, rest * sizeof(float));

    // Comparisons with NaN are false, so a NaN never becomes the peak.
    auto peaks = hn::Set(d, -INFINITY);
    const auto raise = [&](hn::Vec<decltype(d)> v) { peaks = hn::IfThenElse(v > peaks, v, peaks); };
    for (int64_t i = 0; i < full; i += lanes) raise(hn::LoadU(d, x + i));
    if (rest) raise(hn::Load(d, tail));
    const auto peak = hn::Set(d, hn::GetLane(hn::MaxOfLanes(d, peaks)));

    auto sums = hn::Zero(dd);
    for (int64_t i = 0; i < full; i += lanes) {
        const auto e = ExpOp()(d, hn::Sub(hn::LoadU(d, x + i), peak));
        if (!logarithmic) hn::StoreU(e, d, y + i);
        sums = addWidened(dd, d, sums, e);
    }
    HWY_ALIGN float tailOut[hn::MaxLanes(d)];
    if (rest) {
        const auto e = ExpOp()(d, hn::Sub(hn::Load(d, tail), peak));
        hn::Store(e, d, tailOut);
        sums = addWidened(dd, d, sums, e);
    }
    const double sum = hn::GetLane(hn::SumOfLanes(dd, sums));

    if (logarithmic) {
        const auto logSum = hn::Set(d, static_cast<float>(std::log(sum)));
        for (int64_t i = 0; i < full; i += lanes)
            hn::StoreU(hn::Sub(hn::Sub(hn::LoadU(d, x + i), peak), logSum), d, y + i);
        hn::Store(hn::Sub(hn::Sub(hn::Load(d, tail), peak), logSum), d, tailOut);
    } else {
        const auto scale = hn::Set(d, static_cast<float>(1.0 / sum));
        for (int64_t i = 0; i < full; i += lanes) hn::StoreU(hn::Mul(hn::LoadU(d, y + i), scale), d, y + i);
        hn::Store(hn::Mul(hn::Load(d, tailOut), scale), d, tailOut);
    }
    std::memcpy(y + full, tailOut, rest * sizeof(float));
}

// r[i] = Op(a[i], b[i]).
template <class Op>
HWY_INLINE void applyToPairs(const float* a, const float* b, float* r, int64_t n) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(Op()(d, hn::LoadU(d, a + i), hn::LoadU(d, b + i)), d, r + i);
    if (i < n) {
        HWY_ALIGN float tailA[hn::MaxLanes(d)] = {};
        HWY_ALIGN float tailB[hn::MaxLanes(d)] = {};
        const auto rest = static_cast<size_t>(n - i);
        std::memcpy(tailA, a + i, rest * sizeof(float));
        std::memcpy(tailB, b + i, rest * sizeof(float));
        hn::Store(Op()(d, hn::Load(d, tailA), hn::Load(d, tailB)), d, tailA);
        std::memcpy(r + i, tailA, rest * sizeof(float));
    }
}

// a * sigmoid(b): a gated linear unit's gate.
struct GatedSigmoidOp {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V a, V b) const {
        return hn::Mul(a, SigmoidOp()(d, b));
    }
};

// sqrt(a * a + b * b), each step rounded as the separate operations round.
struct MagnitudeOp {
    template <class D, class V>
    HWY_INLINE V operator()(D, V a, V b) const {
        return hn::Sqrt(hn::Add(hn::Mul(a, a), hn::Mul(b, b)));
    }
};

void GatedSigmoidLoop(const float* a, const float* b, float* r, int64_t n) { applyToPairs<GatedSigmoidOp>(a, b, r, n); }
void MagnitudeLoop(const float* a, const float* b, float* r, int64_t n) { applyToPairs<MagnitudeOp>(a, b, r, n); }

void ExpLoop(const float* x, float* r, int64_t n) { applyToAll<ExpOp>(x, r, n); }
void SigmoidLoop(const float* x, float* r, int64_t n) { applyToAll<SigmoidOp>(x, r, n); }
void SwishLoop(const float* x, float* r, int64_t n) { applyToAll<SwishOp>(x, r, n); }
void TanhLoop(const float* x, float* r, int64_t n) { applyToAll<TanhOp>(x, r, n); }
void LogLoop(const float* x, float* r, int64_t n) { applyToAll<LogOp>(x, r, n); }
void ErfLoop(const float* x, float* r, int64_t n) { applyToAll<ErfOp>(x, r, n); }
void ReluLoop(const float* x, float* r, int64_t n) { applyToAll<ReluOp>(x, r, n); }
void SqrtLoop(const float* x, float* r, int64_t n) { applyToAll<SqrtOp>(x, r, n); }

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "Platform/ONNX/Detail/VectorMath.h"

namespace onnxgraph {

HWY_EXPORT(ExpLoop);
HWY_EXPORT(SoftmaxRowLoop);
HWY_EXPORT(SigmoidLoop);
HWY_EXPORT(SwishLoop);
HWY_EXPORT(GatedSigmoidLoop);
HWY_EXPORT(MagnitudeLoop);
HWY_EXPORT(TanhLoop);
HWY_EXPORT(LogLoop);
HWY_EXPORT(ErfLoop);
HWY_EXPORT(ReluLoop);
HWY_EXPORT(SqrtLoop);

void vectorExp(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(ExpLoop)(x, r, n); }
void vectorSoftmax(const float* x, float* y, int64_t n, bool logarithmic) {
    HWY_DYNAMIC_DISPATCH(SoftmaxRowLoop)(x, y, n, logarithmic);
}
void vectorSigmoid(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(SigmoidLoop)(x, r, n); }
void vectorSwish(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(SwishLoop)(x, r, n); }
void vectorGatedSigmoid(const float* a, const float* b, float* r, int64_t n) {
    HWY_DYNAMIC_DISPATCH(GatedSigmoidLoop)(a, b, r, n);
}
void vectorMagnitude(const float* a, const float* b, float* r, int64_t n) {
    HWY_DYNAMIC_DISPATCH(MagnitudeLoop)(a, b, r, n);
}
void vectorTanh(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(TanhLoop)(x, r, n); }
void vectorLog(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(LogLoop)(x, r, n); }
void vectorErf(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(ErfLoop)(x, r, n); }
void vectorRelu(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(ReluLoop)(x, r, n); }
void vectorSqrt(const float* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(SqrtLoop)(x, r, n); }

}  // namespace onnxgraph
#endif
