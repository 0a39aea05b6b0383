// The 8-bit product against plain scalar arithmetic, on every instruction
// set the processor offers, on one thread and on four: exact integer sums
// for every code type and zero point, shapes with tails in every dimension;
// blocked scales with bias, activation and a strided output; and the
// quantization of float rows, ties and saturation included.
#include "Platform/ONNX/Detail/IntegerProduct.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace onnxgraph;

namespace {

struct Weights {
    Tensor codes;
    std::vector<float> scales;
    std::vector<int32_t> zeros;
};

// Random codes of `type` (k x n, or n x k when transposed) with random
// scales and zero points per block and column.
Weights randomWeights(ElementType type, int64_t k, int64_t n, bool transposed, int64_t blocks, std::mt19937& random) {
    int64_t lowest = 0, highest = 0;
    switch (type) {
        case ElementType::Int8: lowest = -128, highest = 127; break;
        case ElementType::UInt8: lowest = 0, highest = 255; break;
        case ElementType::Int4: lowest = -8, highest = 7; break;
        default: lowest = 0, highest = 15; break;
    }
    std::uniform_int_distribution<int64_t> code(lowest, highest);
    Weights w{Tensor(type, transposed ? Shape{n, k} : Shape{k, n}), {}, {}};
    for (int64_t i = 0; i < k * n; ++i) {
        const int64_t value = code(random);
        if (type == ElementType::Int8 || type == ElementType::Int4)
            w.codes.data<int8_t>()[i] = static_cast<int8_t>(value);
        else
            w.codes.data<uint8_t>()[i] = static_cast<uint8_t>(value);
    }
    std::uniform_real_distribution<float> scale(0.001f, 0.1f);
    for (int64_t i = 0; i < blocks * n; ++i) {
        w.scales.push_back(scale(random));
        w.zeros.push_back(static_cast<int32_t>(code(random)));
    }
    return w;
}

int32_t codeAt(const Weights& w, int64_t p, int64_t j, int64_t n, bool transposed) {
    const int64_t k = w.codes.count() / n;
    return static_cast<int32_t>(w.codes.integerAt(transposed ? j * k + p : p * n + j));
}

std::vector<IntegerInstructions> everyInstructionSet() { return availableIntegerInstructions(); }

}  // namespace

TEST(IntegerProduct, SumsAreExactOnEveryInstructionSet) {
    struct Case {
        int64_t m, k, n;
        ElementType weights, activations;
        bool transposed;
        int32_t activationZero;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, ElementType::Int8, ElementType::UInt8, false, 0},
        {13, 37, 45, ElementType::Int8, ElementType::UInt8, false, 131},   // tails in every dimension
        {12, 64, 32, ElementType::UInt8, ElementType::UInt8, false, 255},  // whole tiles, extreme zero point
        {25, 130, 97, ElementType::UInt8, ElementType::Int8, true, -128},
        {100, 515, 70, ElementType::Int4, ElementType::UInt8, false, 7},
        {7, 33, 65, ElementType::UInt4, ElementType::Int8, true, 127},
        {200, 1030, 300, ElementType::Int8, ElementType::UInt8, false, 200},  // several row chunks and panels
        {70, 512, 64, ElementType::Int8, ElementType::UInt8, false, 9},       // rows a power of two apart, padded
    };
    for (const Case& c : cases) {
        std::mt19937 random(static_cast<unsigned>(c.m * 7 + c.k * 3 + c.n));
        const Weights w = randomWeights(c.weights, c.k, c.n, c.transposed, 1, random);
        const auto packed = QuantizedMatrix::pack(w.codes, c.transposed, w.scales.data(), w.zeros.data(), 0);
        ASSERT_TRUE(packed);
        Tensor a(c.activations, {c.m, c.k});
        std::uniform_int_distribution<int> byte(0, 255);
        for (int64_t i = 0; i < a.count(); ++i) a.data<uint8_t>()[i] = static_cast<uint8_t>(byte(random));
        std::vector<int32_t> expected(static_cast<size_t>(c.m * c.n));
        for (int64_t r = 0; r < c.m; ++r)
            for (int64_t j = 0; j < c.n; ++j) {
                int64_t sum = 0;
                for (int64_t p = 0; p < c.k; ++p)
                    sum += (a.integerAt(r * c.k + p) - c.activationZero) *
                           static_cast<int64_t>(codeAt(w, p, j, c.n, c.transposed) - w.zeros[static_cast<size_t>(j)]);
                expected[static_cast<size_t>(r * c.n + j)] = static_cast<int32_t>(sum);
            }
        for (IntegerInstructions instructions : everyInstructionSet())
            for (size_t threads : {1u, 4u}) {
                SCOPED_TRACE(testing::Message()
                             << integerInstructionsName(instructions) << " " << c.m << "x" << c.k << "x" << c.n << " "
                             << elementTypeName(c.weights) << " threads " << threads);
                ThreadBudgetScope budget(threads);
                QuantizedRowsBuffer buffer;
                const std::vector<int32_t> zeros(static_cast<size_t>(c.m), c.activationZero);
                const QuantizedRows& rows =
                    integerRows(c.m, c.k, a.raw(), c.k, 1, c.activations, zeros.data(), *packed, buffer);
                std::vector<int32_t> out(static_cast<size_t>(c.m * c.n), -1);
                IntegerProductOutput target;
                target.integers = out.data();
                target.rowStride = c.n;
                integerProduct(rows, *packed, target, instructions);
                EXPECT_EQ(out, expected);
            }
    }
}

// Scales per block of rows: each block's exact sum scaled on its own, in
// block order, then the bias and the activation; written with a column
// stride (as a convolution's transposed output is).
TEST(IntegerProduct, BlockedScalesBiasAndActivationMatchAScalarReference) {
    struct Case {
        int64_t m, k, n, blockDepth;
        ElementType weights;
        ProductActivation activation;
        bool symmetric = false;  // zero points all 0, as quantizing tools write them
    };
    const std::vector<Case> cases = {
        {5, 64, 33, 32, ElementType::Int4, ProductActivation::none},
        {30, 100, 70, 16, ElementType::UInt4, ProductActivation::relu},
        {17, 96, 40, 96, ElementType::Int8, ProductActivation::swish},
        {188, 256, 64, 128, ElementType::UInt8, ProductActivation::tanh},
        {50, 130, 45, 32, ElementType::Int4, ProductActivation::none, true},
        {31, 200, 40, 64, ElementType::UInt8, ProductActivation::swish, true},   // 8-bit codes stored shifted
        {13, 4100, 20, 5000, ElementType::Int8, ProductActivation::none, true},  // deeper than 32-bit corrections allow
    };
    for (const Case& c : cases) {
        std::mt19937 random(static_cast<unsigned>(c.m + c.k + c.n + c.blockDepth));
        const int64_t blocks = (c.k + c.blockDepth - 1) / c.blockDepth;
        Weights w = randomWeights(c.weights, c.k, c.n, false, blocks, random);
        if (c.symmetric) std::fill(w.zeros.begin(), w.zeros.end(), 0);
        const auto packed = QuantizedMatrix::pack(w.codes, false, w.scales.data(), w.zeros.data(), c.blockDepth);
        ASSERT_TRUE(packed);
        std::normal_distribution<float> normal;
        std::vector<float> a(static_cast<size_t>(c.m * c.k)), bias(static_cast<size_t>(c.n));
        for (float& x : a) x = normal(random);
        for (float& x : bias) x = normal(random);
        for (IntegerInstructions instructions : everyInstructionSet()) {
            SCOPED_TRACE(testing::Message() << integerInstructionsName(instructions) << " " << c.m << "x" << c.k << "x"
                                            << c.n << " blocks of " << c.blockDepth);
            ThreadBudgetScope budget(4);
            QuantizedRowsBuffer buffer;
            const QuantizedRows& rows = quantizeRows(c.m, c.k, a.data(), c.k, 1, *packed, buffer);
            std::vector<float> out(static_cast<size_t>(c.m * c.n));
            IntegerProductOutput target;
            target.c = out.data();
            target.rowStride = 1;  // written transposed: n x m
            target.columnStride = c.m;
            target.epilogue = {bias.data(), c.activation};
            integerProduct(rows, *packed, target, instructions);
            std::vector<float> expected(static_cast<size_t>(c.m * c.n)), magnitude(expected.size());
            for (int64_t r = 0; r < c.m; ++r) {
                for (int64_t j = 0; j < c.n; ++j) {
                    float value = 0.0f, size = 0.0f;
                    for (int64_t b = 0; b < blocks; ++b) {
                        int64_t sum = 0;
                        for (int64_t p = b * c.blockDepth; p < std::min(c.k, (b + 1) * c.blockDepth); ++p)
                            sum += (rows.codes[r * rows.stride + p] - rows.zeros[r]) *
                                   static_cast<int64_t>(codeAt(w, p, j, c.n, false) -
                                                        w.zeros[static_cast<size_t>(b * c.n + j)]);
                        const float term =
                            static_cast<float>(sum) * (rows.scales[r] * w.scales[static_cast<size_t>(b * c.n + j)]);
                        value += term;
                        size += std::abs(term);
                    }
                    expected[static_cast<size_t>(r * c.n + j)] = value;
                    magnitude[static_cast<size_t>(r * c.n + j)] = size;
                }
                applyProductEpilogue(target.epilogue, 1, c.n, 0, expected.data() + r * c.n, c.n);
            }
            for (int64_t r = 0; r < c.m; ++r)
                for (int64_t j = 0; j < c.n; ++j) {
                    const float want = expected[static_cast<size_t>(r * c.n + j)];
                    // The same operations in the same order; only the compiler's
                    // choice of fused multiply-adds may move the last bit of
                    // each block's term (of the bias and activation after them).
                    const float size = magnitude[static_cast<size_t>(r * c.n + j)] + std::abs(want);
                    ASSERT_NEAR(out[static_cast<size_t>(j * c.m + r)], want, 1e-6f * (1.0f + size))
                        << "row " << r << " column " << j;
                }
        }
    }
}

// Quantizing the rows and multiplying them in one split loop gives the very
// bits of the two steps run one after the other on one thread, on any number
// of threads: each row's codes and scale, and each element's exact sum,
// whichever thread takes them. Odd sizes, one row, fewer panels than
// threads, several chunks of rows, rows read with a stride (a
// convolution's positions), one scale for all rows and a factor on the
// product.
TEST(IntegerProduct, QuantizingAndMultiplyingInOneLoopGivesTheSameBitsOnEveryThreadCount) {
    struct Case {
        int64_t m, k, n;
        bool strided = false, shared = false;
        float factor = 1.0f;
        // The shared scale and zero point found over all of A in the loop
        // (A of several pieces of the range stage, one row, more threads
        // than panels).
        bool found = false;
    };
    const Case cases[] = {
        {37, 29, 45},
        {1, 300, 1000},
        {13, 64, 20, false, false, 0.5f},
        {200, 1030, 300, false, true},
        {188, 256, 64, true},
        {5, 4, 3, true, true, 2.0f},
        {200, 1030, 300, false, true, 1.0f, true},
        {188, 257, 70, true, true, 0.5f, true},
        {1, 4099, 33, false, true, 1.0f, true},
        {3, 5, 2, false, true, 1.0f, true},
    };
    for (const Case& c : cases) {
        std::mt19937 random(static_cast<unsigned>(c.m * 5 + c.k + c.n));
        const Weights w = randomWeights(ElementType::Int8, c.k, c.n, false, 1, random);
        const auto packed = QuantizedMatrix::pack(w.codes, false, w.scales.data(), w.zeros.data(), 0);
        ASSERT_TRUE(packed);
        std::normal_distribution<float> normal;
        std::vector<float> a(static_cast<size_t>(c.m * c.k)), bias(static_cast<size_t>(c.n));
        for (float& x : a) x = normal(random);
        for (float& x : bias) x = normal(random);
        // Row r, step p at a[r * rowStride + p * columnStride].
        const int64_t rowStride = c.strided ? 1 : c.k, columnStride = c.strided ? c.m : 1;
        std::pair<float, int32_t> whole{0.02f, 120};
        if (c.found) {
            // Mostly positive, so the range is not symmetric about 0.
            for (float& x : a) x = x * 3.0f + 2.0f;
            float lowest = 0.0f, highest = 0.0f;
            rangeWithZero(a.data(), static_cast<int64_t>(a.size()), lowest, highest);
            byteQuantization(lowest, highest, whole.first, whole.second);
        }
        const auto output = [&](std::vector<float>& out) {
            IntegerProductOutput target;
            target.c = out.data();
            target.rowStride = c.n;
            target.epilogue = {bias.data(), ProductActivation::relu};
            return target;
        };
        // The two steps on one thread.
        std::vector<float> expected(static_cast<size_t>(c.m * c.n));
        {
            QuantizedRowsBuffer buffer;
            const QuantizedRows& rows =
                c.shared ? quantizeRowsTogether(whole.first, whole.second, c.m, c.k, a.data(), rowStride, columnStride,
                                                *packed, buffer)
                         : quantizeRows(c.m, c.k, a.data(), rowStride, columnStride, *packed, buffer);
            for (float& scale : buffer.scales) scale *= c.factor;
            integerProduct(rows, *packed, output(expected));
        }
        for (size_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << "x" << c.n << " strided " << c.strided << " shared "
                                            << c.shared << " found " << c.found << " threads " << threads);
            ThreadBudgetScope budget(threads);
            QuantizedRowsBuffer buffer;
            std::vector<float> out(expected.size(), -1.0f);
            const FloatRows rows{c.m, c.k, a.data(), rowStride, columnStride};
            if (c.found)
                quantizedProduct(rows, FloatSpan{a.data(), static_cast<int64_t>(a.size())}, c.factor, *packed, buffer,
                                 output(out));
            else
                quantizedProduct(rows, c.shared ? &whole : nullptr, c.factor, *packed, buffer, output(out));
            EXPECT_TRUE(out == expected);
            if (!c.found || c.strided) continue;
            // The same rows made by a first stage of the loop (copied here).
            const std::pair<const float*, int64_t> source{a.data(), c.k};
            const RowSource made{[](const void* from, int64_t first, int64_t count, float* to) {
                                     const auto* own = static_cast<const std::pair<const float*, int64_t>*>(from);
                                     std::copy_n(own->first + first * own->second, count * own->second, to);
                                 },
                                 &source};
            std::vector<float> fromMade(expected.size(), -1.0f);
            quantizedProduct(c.m, c.k, made, c.factor, *packed, buffer, output(fromMade));
            EXPECT_TRUE(fromMade == expected);
        }
    }
}

// Codes are round(x / scale) + zero with halves to even, the scale being
// the row's range (widened to include 0) over 255, as DynamicQuantizeLinear
// has them; rows of any length, strided or not.
TEST(IntegerProduct, RowsQuantizeWithTiesToEvenOverTheirRange) {
    const Weights w = [] {
        std::mt19937 random(1);
        return randomWeights(ElementType::Int8, 40, 3, false, 1, random);
    }();
    const auto packed = QuantizedMatrix::pack(w.codes, false, w.scales.data(), w.zeros.data(), 0);
    // Row 0 spans [0, 255]: scale 1, zero 0. Row 1 spans [-1, 254]: scale 1,
    // zero 1. Row 2 is all zeros. Row 3 is all positive (its range starts at 0).
    std::vector<float> rows(4 * 40, 0.0f);
    const float ties[] = {0.5f, 1.5f, 2.5f, 3.5f, 0.0f, 254.5f, 100.49f, 7.0f};
    for (int p = 0; p < 40; ++p) {
        rows[p] = p == 0 ? 255.0f : ties[p % 8];
        const float second = p % 8 == 4 ? -0.5f : p % 8 == 5 ? 253.5f : ties[p % 8];
        rows[40 + p] = p == 0 ? -1.0f : p == 1 ? 254.0f : second;
        rows[120 + p] = 2.0f + static_cast<float>(p) * 0.25f;
    }
    for (int64_t columnStride : {int64_t(1), int64_t(4)}) {
        std::vector<float> stored(rows.size());
        for (int64_t r = 0; r < 4; ++r)
            for (int64_t p = 0; p < 40; ++p)
                stored[static_cast<size_t>(columnStride == 1 ? r * 40 + p : p * 4 + r)] =
                    rows[static_cast<size_t>(r * 40 + p)];
        QuantizedRowsBuffer buffer;
        const QuantizedRows& q =
            quantizeRows(4, 40, stored.data(), columnStride == 1 ? 40 : 1, columnStride, *packed, buffer);
        const float expectedScales[] = {1.0f, 1.0f, 1.0f, (2.0f + 39 * 0.25f) / 255.0f};
        const int32_t expectedZeros[] = {0, 1, 0, 0};
        for (int64_t r = 0; r < 4; ++r) {
            EXPECT_EQ(q.scales[r], expectedScales[r]) << r;
            EXPECT_EQ(q.zeros[r], expectedZeros[r]) << r;
            for (int64_t p = 0; p < 40; ++p) {
                const float x = rows[static_cast<size_t>(r * 40 + p)];
                const float scaled = std::nearbyint(x / q.scales[r]) + static_cast<float>(q.zeros[r]);
                const int expected = static_cast<int>(std::clamp(scaled, 0.0f, 255.0f));
                EXPECT_EQ(q.codes[r * q.stride + p], expected) << "row " << r << " step " << p << " x " << x;
            }
        }
        // 1.5 -> 2, 2.5 -> 2, 3.5 -> 4 in row 0; row 1 adds its zero point 1
        // (-0.5 -> 0 -> 1).
        EXPECT_EQ(q.codes[1], 2);
        EXPECT_EQ(q.codes[2], 2);
        EXPECT_EQ(q.codes[3], 4);
        EXPECT_EQ(q.codes[q.stride + 2], 3);
        EXPECT_EQ(q.codes[q.stride + 3], 5);
        EXPECT_EQ(q.codes[q.stride + 4], 1);
    }
}
