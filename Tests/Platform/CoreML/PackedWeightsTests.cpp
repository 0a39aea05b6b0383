// Graphs whose products read constant weights, which the runtime packs at
// load and then frees unless something else reads them: every output against
// sums in double over the same weights (the fixture makes them from a formula).
#include "ModelFixtures.h"

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>

using namespace coreml;
using namespace lorvane::testing;

namespace {

// Element t of a fixture weight: sin(0.61 t + seed), rounded to float.
struct FormulaWeight {
    // `shape` only records the weight's layout for the reader; `operator()` ignores it and takes a
    // flat row-major index.
    std::vector<int64_t> shape;
    double seed;
    // The round trip through float makes the expected sums use the very values the fixture stores.
    // For example, t = 0 with seed 0.1 gives `float(sin(0.1))`.
    double operator()(int64_t t) const { return static_cast<float>(std::sin(0.61 * static_cast<double>(t) + seed)); }
};

// Checks every element of `output` (row-major over its shape) against the
// expected value and the sum of magnitudes behind it.
void expectOutput(const MLFeatureProvider& result, const std::string& name, const std::vector<int64_t>& shape,
                  const std::function<std::pair<double, double>(const std::vector<int64_t>&)>& expected) {
    SCOPED_TRACE(name);
    auto array = result.featureValue(name)->multiArrayValue();
    ASSERT_EQ(array->shape(), shape);
    // `index` is reused across elements, since each pass below overwrites every axis.
    std::vector<int64_t> index(shape.size(), 0);
    double worst = 0;
    for (int64_t flat = 0; flat < array->count(); ++flat) {
        int64_t rest = flat;
        // This turns the flat position into a row-major index, last axis first. For shape {2,7,45}
        // and flat 400: 400 % 45 = 40, leaving 8; 8 % 7 = 1, leaving 1; 1 % 2 = 1. The result is
        // {1,1,40}, and 1·315 + 1·45 + 40 = 400.
        for (size_t d = shape.size(); d-- > 0;) {
            index[d] = rest % shape[d];
            rest /= shape[d];
        }
        const auto [value, magnitude] = expected(index);
        // Dividing by `magnitude + 1` scales the tolerance with the size of the terms summed.
        // Large sums that cancel are allowed proportional rounding, while small ones are held to
        // about 1e-6 absolute.
        worst = std::max(worst, std::fabs(array->value(flat) - value) / (magnitude + 1));
    }
    EXPECT_LT(worst, 1e-6);
}

}  // namespace

TEST(PackedWeights, ProductsAgreeWithSumsInDoubleOnEveryThreadCount) {
    // Each weight gets its own seed, so a product that reads the wrong weight or the wrong layout
    // gives different values.
    const FormulaWeight a{{37, 45}, 0.1}, b{{45, 37}, 0.2}, bBias{{45}, 0.3}, fullBias{{14, 45}, 0.4},
        f{{29, 37, 1}, 0.5}, fBias{{29}, 0.6}, g{{13, 37, 3}, 0.7}, h{{2, 37, 5}, 0.8}, columns{{37, 19}, 0.9},
        left{{5, 7}, 1.0};
    // A fixed seed gives the same input on both thread counts.
    std::mt19937 generator(5);
    std::normal_distribution<float> normal;
    std::vector<float> input(2 * 7 * 37);
    for (float& v : input) v = normal(generator);
    // This reads `x` as {2,7,37}, row-major. A row past 6 in batch 0 runs on into batch 1, which
    // lets the 14-row cases below read `x` as a 14×37 matrix.
    auto x = [&](int64_t batch, int64_t row, int64_t p) { return double(input[size_t((batch * 7 + row) * 37 + p)]); };
    // Sum over p of term(p), with the sum of magnitudes.
    auto dot = [](int64_t count, const std::function<double(int64_t)>& term) {
        double sum = 0, magnitude = 0;
        for (int64_t p = 0; p < count; ++p) {
            const double t = term(p);
            sum += t;
            magnitude += std::fabs(t);
        }
        return std::pair{sum, magnitude};
    };
    // A fresh model is loaded for each thread count, so each load packs its weights anew.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        MLModelConfiguration configuration;
        configuration.threadCount = threads;
        auto model = MLModel::load(modelFixture("PackedWeights.mlmodelc"), configuration);
        auto result =
            model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({2, 7, 37}, input))},
                                                           {"scale", MLFeatureValue(floatArray({1}, {2.0f}))}}));
        expectOutput(*result, "matmul", {2, 7, 45}, [&](const std::vector<int64_t>& i) {
            return dot(37, [&](int64_t p) { return x(i[0], i[1], p) * a(p * 45 + i[2]); });
        });
        // Here `b` is read transposed (45×37), the product is scaled by 0.5, and `bBias` is added
        // per column. The bias stays out of the magnitude because it is exact rather than
        // accumulated.
        expectOutput(*result, "gemm_t", {14, 45}, [&](const std::vector<int64_t>& i) {
            auto [sum, magnitude] = dot(37, [&](int64_t p) { return x(0, i[0], p) * b(i[1] * 37 + p); });
            return std::pair{0.5 * sum + bBias(i[1]), 0.5 * magnitude};
        });
        // This is the same `a` as in matmul, with a full 14×45 bias scaled by 0.25.
        expectOutput(*result, "gemm_full", {14, 45}, [&](const std::vector<int64_t>& i) {
            auto [sum, magnitude] = dot(37, [&](int64_t p) { return x(0, i[0], p) * a(p * 45 + i[1]); });
            return std::pair{sum + 0.25 * fullBias(i[0] * 45 + i[1]), magnitude};
        });
        // This is a kernel-1 convolution over channels-first data. `x`'s last axis serves as the
        // 37 input channels and its middle axis as the 7 positions, giving 29 output channels.
        expectOutput(*result, "pointwise", {2, 29, 7}, [&](const std::vector<int64_t>& i) {
            auto [sum, magnitude] = dot(37, [&](int64_t c) { return f(i[1] * 37 + c) * x(i[0], i[2], c); });
            return std::pair{sum + fBias(i[1]), magnitude};
        });
        expectOutput(*result, "taps", {2, 13, 7}, [&](const std::vector<int64_t>& i) {
            return dot(37 * 3, [&](int64_t cq) {
                // Three taps with one position of padding on each side: t = i[2] + q − 1. For i[2]
                // = 0 and q = 0, t = −1, so the term is 0.
                const int64_t c = cq / 3, q = cq % 3, t = i[2] + q - 1;
                return t < 0 || t >= 7 ? 0.0 : g((i[1] * 37 + c) * 3 + q) * x(i[0], t, c);
            });
        });
        expectOutput(*result, "batched", {2, 7, 5}, [&](const std::vector<int64_t>& i) {
            // `h` holds a separate 37×5 matrix for each batch, selected by i[0].
            return dot(37, [&](int64_t p) { return x(i[0], i[1], p) * h((i[0] * 37 + p) * 5 + i[2]); });
        });
        expectOutput(*result, "columns_t", {7, 2, 19}, [&](const std::vector<int64_t>& i) {
            // The output swaps `x`'s first two axes, giving shape {7,2,19}.
            return dot(37, [&](int64_t p) { return x(i[1], i[0], p) * columns(p * 19 + i[2]); });
        });
        expectOutput(*result, "left", {2, 5, 37}, [&](const std::vector<int64_t>& i) {
            // `left` (5×7) multiplies from the left over `x`'s row axis, with columns kept per
            // batch.
            return dot(7, [&](int64_t p) { return left(i[1] * 7 + p) * x(i[0], p, i[2]); });
        });
        // The three-tap filters are also read as they are at run time: they must still be there.
        expectOutput(*result, "g_scaled", {13, 37, 3}, [&](const std::vector<int64_t>& i) {
            // The scale input is 2.0. A zero magnitude leaves an absolute tolerance of 1e-6, which
            // only holds if `g` was not freed after packing.
            return std::pair{2 * g((i[0] * 37 + i[1]) * 3 + i[2]), 0.0};
        });
    }
}

// Image convolutions over packed filters, whose im2col columns the product
// makes a block at a time on the thread that multiplies them: padded,
// strided with uneven padding, dilated, and deeper than one depth block;
// every output against sums in double, and the same on every thread count.
TEST(PackedWeights, ImageConvolutionsAgreeWithSumsInDoubleOnEveryThreadCount) {
    struct Case {
        const char* output;
        const char* input;
        std::vector<int64_t> inputShape;
        FormulaWeight filters;
        std::optional<FormulaWeight> bias;
        std::vector<int64_t> stride, dilation, padBegin, outputShape;
    };
    // The output sizes follow from the formulas below. For "dilated", the 3×2 kernel with dilation
    // {2,3} spans 5 rows and 4 columns, so 40 − 5 + 1 = 36 and 60 − 4 + 1 = 57. The "deep" case's
    // 120 input channels exceed one depth block.
    const std::vector<Case> cases = {
        {"same",
         "x",
         {2, 5, 40, 60},
         {{24, 5, 3, 3}, 0.1},
         FormulaWeight{{24}, 0.2},
         {1, 1},
         {1, 1},
         {1, 1},
         {2, 24, 40, 60}},
        {"strided", "x", {2, 5, 40, 60}, {{16, 5, 3, 3}, 0.3}, std::nullopt, {2, 2}, {1, 1}, {1, 0}, {2, 16, 20, 30}},
        {"dilated",
         "x",
         {2, 5, 40, 60},
         {{8, 5, 3, 2}, 0.4},
         FormulaWeight{{8}, 0.5},
         {1, 1},
         {2, 3},
         {0, 0},
         {2, 8, 36, 57}},
        {"deep", "y", {1, 120, 6, 45}, {{13, 120, 3, 3}, 0.6}, std::nullopt, {1, 1}, {1, 1}, {1, 1}, {1, 13, 6, 45}},
    };
    std::mt19937 generator(11);
    std::normal_distribution<float> normal;
    // `std::map` visits "x" before "y", so the seeded draws fill both inputs the same way on every
    // run.
    std::map<std::string, std::vector<float>> inputs = {{"x", std::vector<float>(2 * 5 * 40 * 60)},
                                                        {"y", std::vector<float>(120 * 6 * 45)}};
    for (auto& [name, values] : inputs)
        for (float& v : values) v = normal(generator);
    // This holds the single-thread results; thread count 1 runs first, so they exist before the
    // four-thread comparison.
    std::map<std::string, std::vector<float>> firstOutputs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        MLModelConfiguration configuration;
        configuration.threadCount = threads;
        auto model = MLModel::load(modelFixture("ImageConvolutions.mlmodelc"), configuration);
        auto result = model->prediction(
            MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({2, 5, 40, 60}, inputs["x"]))},
                                         {"y", MLFeatureValue(floatArray({1, 120, 6, 45}, inputs["y"]))}}));
        for (const Case& c : cases) {
            const auto& in = c.inputShape;
            const auto& w = c.filters.shape;
            expectOutput(*result, c.output, c.outputShape, [&](const std::vector<int64_t>& o) {
                // The bias starts the sum but, like the fixed terms above, is kept out of the
                // magnitude.
                double sum = c.bias ? (*c.bias)(o[1]) : 0.0, magnitude = 0;
                for (int64_t ch = 0; ch < w[1]; ++ch)
                    for (int64_t ky = 0; ky < w[2]; ++ky)
                        for (int64_t kx = 0; kx < w[3]; ++kx) {
                            // Input coordinate = output · stride + tap · dilation − padBegin. For
                            // "strided" at o[2] = 0 and ky = 0, iy = −1, which is skipped as zero
                            // padding.
                            const int64_t iy = o[2] * c.stride[0] + ky * c.dilation[0] - c.padBegin[0];
                            const int64_t ix = o[3] * c.stride[1] + kx * c.dilation[1] - c.padBegin[1];
                            if (iy < 0 || iy >= in[2] || ix < 0 || ix >= in[3]) continue;
                            // Filters are laid out [out, in, ky, kx] and inputs [batch, channel,
                            // y, x], both row-major.
                            const double term =
                                c.filters(((o[1] * w[1] + ch) * w[2] + ky) * w[3] + kx) *
                                inputs[c.input][size_t(((o[0] * in[1] + ch) * in[2] + iy) * in[3] + ix)];
                            sum += term;
                            magnitude += std::fabs(term);
                        }
                return std::pair{sum, magnitude};
            });
            const auto array = result->featureValue(c.output)->multiArrayValue();
            std::vector<float> values(static_cast<size_t>(array->count()));
            coreml::copyLogicalElements(*array, values.data());
            // Outputs on four threads must equal the single-thread ones exactly, not just within
            // tolerance.
            if (threads == 1)
                firstOutputs[c.output] = values;
            else
                EXPECT_EQ(values, firstOutputs[c.output]) << c.output;
        }
    }
}
