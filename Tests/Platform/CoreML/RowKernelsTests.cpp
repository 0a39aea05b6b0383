// Softmax, the normalisations, the arg-max and the integer widening, gather
// and weighted sums of integer convolutions work a vector at a time along
// their rows; rows whose length is no multiple of the vector width end in a
// partial one. Results are checked against the same arithmetic in double.
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/OperandContext.h"
#include "Platform/ONNX/Detail/VectorRows.h"
#include "RandomTensor.h"

#include <cmath>
#include <hwy/targets.h>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace onnxgraph;
using lorvane::testing::randomTensor;

namespace {

Attributes axisAttributes(int64_t axis) {
    Attributes attributes;
    attributes.values["axis"] = integerAttribute(axis);
    return attributes;
}

// Row lengths below, at and around the widest vectors, and a long one.
constexpr int64_t rowLengths[] = {1, 3, 8, 15, 16, 17, 33, 188, 1031};

}  // namespace

TEST(RowKernels, LayerNormalizationMatchesDoubleArithmeticWithItsStatistics) {
    std::mt19937 generator(5);
    for (int64_t length : rowLengths) {
        SCOPED_TRACE(length);
        const int64_t rows = 7;
        // Far from zero mean, so the two passes matter.
        const Tensor x = randomTensor({rows, length}, generator, 40.0f, 3.0f);
        const Tensor gamma = randomTensor({length}, generator, 1.0f, 0.5f);
        const Tensor beta = randomTensor({length}, generator, 0.0f, 1.0f);
        for (bool withBias : {true, false}) {
            OperandContext context({&x, &gamma, withBias ? &beta : nullptr}, 3);
            standaloneKernel("LayerNormalization", 3, 3, axisAttributes(-1))(context);
            const float* y = context.output(0).data<float>();
            for (int64_t r = 0; r < rows; ++r) {
                const float* xs = x.data<float>() + r * length;
                double mean = 0, variance = 0;
                for (int64_t i = 0; i < length; ++i) mean += xs[i];
                mean /= static_cast<double>(length);
                for (int64_t i = 0; i < length; ++i) variance += (xs[i] - mean) * (xs[i] - mean);
                const double inverse = 1.0 / std::sqrt(variance / static_cast<double>(length) + 1e-5);
                EXPECT_NEAR(context.output(1).data<float>()[r], mean, 1e-6 * std::fabs(mean));
                EXPECT_NEAR(context.output(2).data<float>()[r], inverse, 1e-6 * inverse);
                for (int64_t i = 0; i < length; ++i) {
                    const double expected =
                        (xs[i] - mean) * inverse * gamma.data<float>()[i] + (withBias ? beta.data<float>()[i] : 0.0);
                    // The centred value carries the rounding of x and of the mean (x is near 40).
                    ASSERT_NEAR(y[r * length + i], expected, 2e-5 * (1 + std::fabs(expected)))
                        << "row " << r << " element " << i;
                }
            }
        }
    }
}

TEST(RowKernels, SoftmaxAndLogSoftmaxMatchDoubleArithmeticAndKeepSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 generator(9);
    for (bool logarithmic : {false, true}) {
        for (int64_t length : rowLengths) {
            SCOPED_TRACE(std::to_string(length) + (logarithmic ? " log" : ""));
            const int64_t rows = 6;
            Tensor x = randomTensor({2, rows / 2, length}, generator, 0.0f, 4.0f);
            float* xs = x.data<float>();
            // Row 1 has a NaN (all of it becomes NaN); row 2 masked entries
            // (-inf, weight zero); row 3 is all -inf (nothing to weigh: NaN).
            // The reference works these out the same way.
            xs[1 * length + length / 2] = nan;
            for (int64_t i = 0; i < length; i += 2) xs[2 * length + i] = -inf;
            for (int64_t i = 0; i < length; ++i) xs[3 * length + i] = -inf;
            OperandContext context({&x});
            standaloneKernel(logarithmic ? "LogSoftmax" : "Softmax", 1, 1, axisAttributes(-1))(context);
            const float* y = context.output(0).data<float>();
            for (int64_t r = 0; r < rows; ++r) {
                const float* row = xs + r * length;
                double peak = -INFINITY, sum = 0;
                for (int64_t i = 0; i < length; ++i) peak = std::max<double>(peak, row[i]);
                for (int64_t i = 0; i < length; ++i) sum += std::exp(row[i] - peak);
                for (int64_t i = 0; i < length; ++i) {
                    const double expected = logarithmic ? row[i] - peak - std::log(sum) : std::exp(row[i] - peak) / sum;
                    const float actual = y[r * length + i];
                    if (std::isnan(expected)) {
                        ASSERT_TRUE(std::isnan(actual)) << "row " << r << " element " << i;
                    } else if (std::isinf(expected) || expected == 0) {  // masked entries
                        ASSERT_EQ(actual, expected) << "row " << r << " element " << i;
                    } else {
                        // x - peak is rounded to float before e^: the relative
                        // error grows with its size.
                        const double tolerance = logarithmic ? 3e-7 * (1 + std::fabs(expected))
                                                             : 3e-7 * (1 + std::fabs(row[i] - peak)) * expected;
                        ASSERT_NEAR(actual, expected, tolerance) << "row " << r << " element " << i;
                    }
                }
            }
        }
    }
}

// The arg-max is the plain scan: the first place of the largest value, NaN
// skipped, the first value that is not NaN when none is above minus infinity,
// and -1 when every value is NaN. Rows of random values drawn from a few kinds
// (NaN, both zeros, both infinities, repeats), some with a larger value at
// one or two random places, end on both sides of its blocks of 512 and of the
// vector width.
TEST(RowKernels, ArgMaxIsThePlainScan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> pool = {nan, -inf, 0.0f, -0.0f, 2.5f, -2.5f, 7.0f, 7.0f, -9.0f, inf};
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::mt19937 random(126);
        for (const int64_t length : {0, 1, 17, 63, 65, 511, 512, 513, 1024, 1031, 1537, 13088}) {
            for (int round = 0; round < 100; ++round) {
                std::vector<float> row(static_cast<size_t>(length));
                // Kinds from the front of the pool: the first rounds are NaN
                // and minus infinity alone.
                const size_t kinds = 1 + static_cast<size_t>(round) % pool.size();
                for (float& value : row) value = pool[random() % kinds];
                for (int planted = 0; length > 0 && planted < round % 3; ++planted) row[random() % row.size()] = 8.0f;
                int64_t expected = -1;
                for (int64_t i = 0; i < length; ++i)
                    if (!std::isnan(row[static_cast<size_t>(i)]) &&
                        (expected < 0 || row[static_cast<size_t>(i)] > row[static_cast<size_t>(expected)]))
                        expected = i;
                ASSERT_EQ(vectorArgMax(row.data(), length), expected) << length << " values, round " << round;
            }
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Integers widened a vector at a time are the floats a plain cast gives,
// including 32-bit ones past 2^24 that round; gathers read the table at each
// index; weighted row sums are the integers a sum in 64 bits gives.
TEST(RowKernels, IntegerWideningGatherAndWeightedRowSumsAreThePlainLoops) {
    std::mt19937 generator(11);
    std::uniform_int_distribution<int32_t> wide(std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<int> byte(0, 255);
    for (int64_t length : rowLengths) {
        SCOPED_TRACE(length);
        const auto n = static_cast<size_t>(length);
        std::vector<int32_t> words(n);
        std::vector<uint8_t> bytes(n);
        std::vector<int8_t> signedBytes(n);
        for (size_t i = 0; i < n; ++i) {
            words[i] = i % 3 == 0 ? (1 << 24) + static_cast<int32_t>(i) : wide(generator);
            bytes[i] = static_cast<uint8_t>(byte(generator));
            signedBytes[i] = static_cast<int8_t>(byte(generator) - 128);
        }
        std::vector<float> r(n);
        vectorIntegersToFloats(words.data(), r.data(), length);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(r[i], static_cast<float>(words[i])) << i;
        vectorIntegersToFloats(bytes.data(), r.data(), length);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(r[i], static_cast<float>(bytes[i])) << i;
        vectorIntegersToFloats(signedBytes.data(), r.data(), length);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(r[i], static_cast<float>(signedBytes[i])) << i;

        std::vector<float> table(n + 1);
        for (size_t i = 0; i <= n; ++i) table[i] = static_cast<float>(i) * 0.5f - 3.0f;
        std::vector<int32_t> indices(n);
        for (size_t i = 0; i < n; ++i) indices[i] = static_cast<int32_t>((i * 7 + 3) % (n + 1));
        vectorGather(table.data(), indices.data(), r.data(), length);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(r[i], table[static_cast<size_t>(indices[i])]) << i;

        // Nine rows of codes less a zero point, weights of 8-bit filters.
        constexpr int64_t depth = 9;
        std::vector<float> rows(static_cast<size_t>(depth) * n), weights(depth);
        for (float& v : rows) v = static_cast<float>(byte(generator) - 131);
        for (float& w : weights) w = static_cast<float>(byte(generator) - 128);
        std::vector<int32_t> sums(n);
        vectorWeightedRowsToIntegers(rows.data(), length, weights.data(), depth, sums.data(), length);
        for (size_t o = 0; o < n; ++o) {
            int64_t expected = 0;
            for (size_t k = 0; k < static_cast<size_t>(depth); ++k)
                expected += static_cast<int64_t>(weights[k]) * static_cast<int64_t>(rows[k * n + o]);
            ASSERT_EQ(sums[o], expected) << o;
        }
    }
}
