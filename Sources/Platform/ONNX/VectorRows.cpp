// Compiled once per instruction set by Highway's foreach_target; the entry
// points at the end pick the best one the processor supports.
#undef HWY_TARGET_INCLUDE
// foreach_target includes the file again by this path once per target, so it must name this file
// as the include path finds it.
#define HWY_TARGET_INCLUDE "Platform/ONNX/VectorRows.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include <cmath>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Calls sum(accumulator, widened) over x[0..n) in double lanes with four
// accumulators (to hide the adds' latency) and returns their total; `tail`
// maps one leftover element to its double term.
template <class Term, class Tail>
HWY_INLINE double sumInDoubleLanes(const float* x, int64_t n, Term term, Tail tail) {
    const hn::ScalableTag<double> dd;
    // These are half-width float vectors with the double vector's lane count: each LoadU reads
    // `lanes` floats, and PromoteTo widens them to double exactly.
    const hn::Rebind<float, decltype(dd)> df;
    const auto lanes = static_cast<int64_t>(hn::Lanes(dd));
    auto s0 = hn::Zero(dd), s1 = hn::Zero(dd), s2 = hn::Zero(dd), s3 = hn::Zero(dd);
    int64_t i = 0;
    // Example with 4 double lanes and n = 37: this loop sums x[0..32) in two steps, the next loop
    // x[32..36), and the scalar loop x[36].
    for (; i + 4 * lanes <= n; i += 4 * lanes) {
        s0 = hn::Add(s0, term(dd, hn::PromoteTo(dd, hn::LoadU(df, x + i))));
        s1 = hn::Add(s1, term(dd, hn::PromoteTo(dd, hn::LoadU(df, x + i + lanes))));
        s2 = hn::Add(s2, term(dd, hn::PromoteTo(dd, hn::LoadU(df, x + i + 2 * lanes))));
        s3 = hn::Add(s3, term(dd, hn::PromoteTo(dd, hn::LoadU(df, x + i + 3 * lanes))));
    }
    for (; i + lanes <= n; i += lanes) s0 = hn::Add(s0, term(dd, hn::PromoteTo(dd, hn::LoadU(df, x + i))));
    // The accumulators and their lanes are added in a different order than a plain loop would use,
    // so the total can differ from one in the last bits.
    double sum = hn::GetLane(hn::SumOfLanes(dd, hn::Add(hn::Add(s0, s1), hn::Add(s2, s3))));
    for (; i < n; ++i) sum += tail(x[i]);
    return sum;
}

// Sum of x[0..n) in double; 0 when n is 0.
double SumOfRow(const float* x, int64_t n) {
    return sumInDoubleLanes(
        x, n, [](auto, auto v) { return v; }, [](float v) { return static_cast<double>(v); });
}

// Sum of (x - mean)^2 in double around a mean the caller has already found; the scalar tail widens
// each value to double before subtracting, as the lanes do.
double SquaredDeviationsOfRow(const float* x, int64_t n, double mean) {
    return sumInDoubleLanes(
        x, n,
        [mean](auto dd, auto v) {
            const auto deviation = hn::Sub(v, hn::Set(dd, mean));
            return hn::Mul(deviation, deviation);
        },
        [mean](float v) { return (v - mean) * (v - mean); });
}

// r = x * scale + shift; each element is read before its result is stored at the same place, so r
// may equal x.
void ScaleShiftRow(const float* x, float scale, float shift, float* r, int64_t n) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto factor = hn::Set(d, scale), offset = hn::Set(d, shift);
    int64_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(hn::MulAdd(hn::LoadU(d, x + i), factor, offset), d, r + i);
    // The tail one lane at a time, through the same operation.
    const hn::CappedTag<float, 1> one;
    // MulAdd here too makes a value's rounding the same whether it falls in a full vector or in
    // the tail.
    for (; i < n; ++i) r[i] = hn::GetLane(hn::MulAdd(hn::Set(one, x[i]), hn::Set(one, scale), hn::Set(one, shift)));
}

// r = (x - mean) * inverse * gamma + beta, with two separate multiplies; a null beta skips the
// addition, while gamma must hold n values.
void NormalizeRow(const float* x, float mean, float inverse, const float* gamma, const float* beta, float* r,
                  int64_t n) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const auto centre = hn::Set(d, mean), factor = hn::Set(d, inverse);
    int64_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        auto v = hn::Mul(hn::Mul(hn::Sub(hn::LoadU(d, x + i), centre), factor), hn::LoadU(d, gamma + i));
        if (beta) v = hn::Add(v, hn::LoadU(d, beta + i));
        hn::StoreU(v, d, r + i);
    }
    // The tail keeps the lanes' order of subtract, multiply, multiply, add.
    for (; i < n; ++i) r[i] = (x[i] - mean) * inverse * gamma[i] + (beta ? beta[i] : 0.0f);
}

// y[o] = the sum over r < depth of w[r] * rows[r * stride + o], truncated toward zero to int32;
// row r starts stride floats after row r - 1, and a depth of 0 gives zeros.
void WeightedRowsToIntegers(const float* rows, int64_t stride, const float* w, int64_t depth, int32_t* y, int64_t n) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t o = 0;
    // Each broadcast weight feeds four column vectors at once. With 8 lanes and n = 70, this loop
    // covers columns 0..63, the single-vector loop none, and the scalar loop 64..69.
    for (; o + 4 * lanes <= n; o += 4 * lanes) {
        auto s0 = hn::Zero(d), s1 = s0, s2 = s0, s3 = s0;
        for (int64_t r = 0; r < depth; ++r) {
            const auto weight = hn::Set(d, w[r]);
            const float* row = rows + r * stride + o;
            s0 = hn::MulAdd(weight, hn::LoadU(d, row), s0);
            s1 = hn::MulAdd(weight, hn::LoadU(d, row + lanes), s1);
            s2 = hn::MulAdd(weight, hn::LoadU(d, row + 2 * lanes), s2);
            s3 = hn::MulAdd(weight, hn::LoadU(d, row + 3 * lanes), s3);
        }
        hn::StoreU(hn::ConvertTo(di, s0), di, y + o);
        hn::StoreU(hn::ConvertTo(di, s1), di, y + o + lanes);
        hn::StoreU(hn::ConvertTo(di, s2), di, y + o + 2 * lanes);
        hn::StoreU(hn::ConvertTo(di, s3), di, y + o + 3 * lanes);
    }
    for (; o + lanes <= n; o += lanes) {
        auto sum = hn::Zero(d);
        for (int64_t r = 0; r < depth; ++r)
            sum = hn::MulAdd(hn::Set(d, w[r]), hn::LoadU(d, rows + r * stride + o), sum);
        hn::StoreU(hn::ConvertTo(di, sum), di, y + o);
    }
    for (; o < n; ++o) {
        float sum = 0;
        for (int64_t r = 0; r < depth; ++r) sum += w[r] * rows[r * stride + o];
        y[o] = static_cast<int32_t>(sum);
    }
}

// r[i] = float(x[i]) for integers of type T, a vector at a time.
template <class T>
HWY_INLINE void integersToFloats(const T* x, float* r, int64_t n) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    // T lanes matching the int32 lane count, so an 8-bit load reads `lanes` bytes.
    const hn::Rebind<T, decltype(di)> dt;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        // int32 lanes convert directly; 8-bit lanes are widened first, and PromoteTo sign- or
        // zero-extends them by T's signedness.
        if constexpr (sizeof(T) == 4)
            hn::StoreU(hn::ConvertTo(d, hn::LoadU(di, reinterpret_cast<const int32_t*>(x) + i)), d, r + i);
        else
            hn::StoreU(hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dt, x + i))), d, r + i);
    }
    for (; i < n; ++i) r[i] = static_cast<float>(x[i]);
}

void Int32ToFloatRow(const int32_t* x, float* r, int64_t n) { integersToFloats(x, r, n); }
void UInt8ToFloatRow(const uint8_t* x, float* r, int64_t n) { integersToFloats(x, r, n); }
void Int8ToFloatRow(const int8_t* x, float* r, int64_t n) { integersToFloats(x, r, n); }

// r[i] = table[indices[i]]; every index must lie within table, since none is checked.
void GatherRow(const float* table, const int32_t* indices, float* r, int64_t n) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    int64_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(hn::GatherIndex(d, table, hn::LoadU(di, indices + i)), d, r + i);
    for (; i < n; ++i) r[i] = table[indices[i]];
}

// Returns the first index holding the largest value, skipping NaN. If no value exceeds minus
// infinity, it returns the first non-NaN index, and -1 when n is 0 or every value is NaN. Example:
// {NaN, -inf, -inf} gives 1.
int64_t ArgMaxOfRow(const float* x, int64_t n) {
    const hn::ScalableTag<float> d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    // Each block of 512 values finds its largest in four vectors of lanes (to
    // hide the compares' latency); a value replaces a lane only when greater,
    // so NaN never enters. Only the first block holding the overall largest
    // is read again, for its first place.
    constexpr int64_t block = 512;
    const auto greater = [](auto v, auto peak) { return hn::IfThenElse(hn::Gt(v, peak), v, peak); };
    float largest = -INFINITY;
    int64_t winningBlock = -1;
    for (int64_t start = 0; start < n; start += block) {
        // The last block ends at n: for n = 1300, blocks start at 0, 512 and 1024, and the last
        // covers 1024..1299.
        const int64_t end = n - start < block ? n : start + block;
        auto peak0 = hn::Set(d, -INFINITY), peak1 = peak0, peak2 = peak0, peak3 = peak0;
        int64_t i = start;
        for (; i + 4 * lanes <= end; i += 4 * lanes) {
            peak0 = greater(hn::LoadU(d, x + i), peak0);
            peak1 = greater(hn::LoadU(d, x + i + lanes), peak1);
            peak2 = greater(hn::LoadU(d, x + i + 2 * lanes), peak2);
            peak3 = greater(hn::LoadU(d, x + i + 3 * lanes), peak3);
        }
        for (; i + lanes <= end; i += lanes) peak0 = greater(hn::LoadU(d, x + i), peak0);
        float peak = hn::GetLane(hn::MaxOfLanes(d, hn::Max(hn::Max(peak0, peak1), hn::Max(peak2, peak3))));
        // The block's leftovers are compared the same way, so NaN is skipped.
        for (; i < end; ++i)
            if (x[i] > peak) peak = x[i];
        // The comparison is strict, so on a tie the earlier block stays the winner.
        if (peak > largest) {
            largest = peak;
            winningBlock = start;
        }
    }
    if (winningBlock < 0) {  // nothing above minus infinity
        for (int64_t j = 0; j < n; ++j)
            if (!std::isnan(x[j])) return j;
        return -1;
    }
    const auto wanted = hn::Set(d, largest);
    int64_t j = winningBlock;
    // No earlier block holds the largest value, so the first equal lane from here on is its first
    // place; Eq is false for NaN.
    for (; j + lanes <= n; j += lanes) {
        const intptr_t found = hn::FindFirstTrue(d, hn::Eq(hn::LoadU(d, x + j), wanted));
        if (found >= 0) return j + found;
    }
    for (; j < n; ++j)
        if (x[j] == largest) return j;
    return -1;
}

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "Platform/ONNX/Detail/VectorRows.h"

#include <cmath>

namespace onnxgraph {

// Each export builds a table of this function's per-target versions, which HWY_DYNAMIC_DISPATCH
// indexes by the best target the processor supports.
HWY_EXPORT(SumOfRow);
HWY_EXPORT(SquaredDeviationsOfRow);
HWY_EXPORT(ScaleShiftRow);
HWY_EXPORT(NormalizeRow);
HWY_EXPORT(ArgMaxOfRow);
HWY_EXPORT(WeightedRowsToIntegers);
HWY_EXPORT(GatherRow);
HWY_EXPORT(Int32ToFloatRow);
HWY_EXPORT(UInt8ToFloatRow);
HWY_EXPORT(Int8ToFloatRow);

double vectorSum(const float* x, int64_t n) { return HWY_DYNAMIC_DISPATCH(SumOfRow)(x, n); }
double vectorSquaredDeviations(const float* x, int64_t n, double mean) {
    return HWY_DYNAMIC_DISPATCH(SquaredDeviationsOfRow)(x, n, mean);
}
void vectorScaleShift(const float* x, float scale, float shift, float* r, int64_t n) {
    HWY_DYNAMIC_DISPATCH(ScaleShiftRow)(x, scale, shift, r, n);
}
void vectorNormalize(const float* x, float mean, float inverse, const float* gamma, const float* beta, float* r,
                     int64_t n) {
    HWY_DYNAMIC_DISPATCH(NormalizeRow)(x, mean, inverse, gamma, beta, r, n);
}
int64_t vectorArgMax(const float* x, int64_t n) { return HWY_DYNAMIC_DISPATCH(ArgMaxOfRow)(x, n); }
// Overloads by element type, each dispatching to its own conversion.
void vectorIntegersToFloats(const int32_t* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(Int32ToFloatRow)(x, r, n); }
void vectorIntegersToFloats(const uint8_t* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(UInt8ToFloatRow)(x, r, n); }
void vectorIntegersToFloats(const int8_t* x, float* r, int64_t n) { HWY_DYNAMIC_DISPATCH(Int8ToFloatRow)(x, r, n); }
void vectorGather(const float* table, const int32_t* indices, float* r, int64_t n) {
    HWY_DYNAMIC_DISPATCH(GatherRow)(table, indices, r, n);
}
void vectorWeightedRowsToIntegers(const float* rows, int64_t stride, const float* w, int64_t depth, int32_t* y,
                                  int64_t n) {
    HWY_DYNAMIC_DISPATCH(WeightedRowsToIntegers)(rows, stride, w, depth, y, n);
}

// Normalizes the row by its mean and its population variance plus epsilon, in two passes. Example:
// x = {1, 2, 3, 4} gives mean 2.5, squared deviations 5 and variance 1.25; with epsilon 1e-5, the
// inverse deviation is about 0.8944.
RowMoments vectorLayerNormalize(const float* x, int64_t n, double epsilon, const float* gamma, const float* beta,
                                float* r) {
    const double mean = vectorSum(x, n) / static_cast<double>(n);
    // Squaring deviations from the mean already found avoids the cancellation of subtracting the
    // squared mean from the mean of squares.
    const double squares = vectorSquaredDeviations(x, n, mean);
    const RowMoments moments{static_cast<float>(mean),
                             static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + epsilon))};
    vectorNormalize(x, moments.mean, moments.inverseDeviation, gamma, beta, r, n);
    return moments;
}

}  // namespace onnxgraph
#endif
