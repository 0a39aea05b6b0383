// Graphs whose products read constant weights, which the runtime packs at
// load and then frees unless something else reads them: every output against
// sums in double over the same weights (the fixture makes them from a formula).
#include "ModelFixtures.h"

#include <cmath>
#include <functional>
#include <random>

using namespace coreml;
using namespace lorvane::testing;

namespace {

// Element t of a fixture weight: sin(0.61 t + seed), rounded to float.
struct FormulaWeight {
    std::vector<int64_t> shape;
    double seed;
    double operator()(int64_t t) const { return static_cast<float>(std::sin(0.61 * static_cast<double>(t) + seed)); }
};

// Checks every element of `output` (row-major over its shape) against the
// expected value and the sum of magnitudes behind it.
void expectOutput(const MLFeatureProvider& result, const std::string& name, const std::vector<int64_t>& shape,
                  const std::function<std::pair<double, double>(const std::vector<int64_t>&)>& expected) {
    SCOPED_TRACE(name);
    auto array = result.featureValue(name)->multiArrayValue();
    ASSERT_EQ(array->shape(), shape);
    std::vector<int64_t> index(shape.size(), 0);
    double worst = 0;
    for (int64_t flat = 0; flat < array->count(); ++flat) {
        int64_t rest = flat;
        for (size_t d = shape.size(); d-- > 0;) {
            index[d] = rest % shape[d];
            rest /= shape[d];
        }
        const auto [value, magnitude] = expected(index);
        worst = std::max(worst, std::fabs(array->value(flat) - value) / (magnitude + 1));
    }
    EXPECT_LT(worst, 1e-6);
}

}  // namespace

TEST(PackedWeights, ProductsAgreeWithSumsInDoubleOnEveryThreadCount) {
    const FormulaWeight a{{37, 45}, 0.1}, b{{45, 37}, 0.2}, bBias{{45}, 0.3}, fullBias{{14, 45}, 0.4},
        f{{29, 37, 1}, 0.5}, fBias{{29}, 0.6}, g{{13, 37, 3}, 0.7}, h{{2, 37, 5}, 0.8}, columns{{37, 19}, 0.9},
        left{{5, 7}, 1.0};
    std::mt19937 generator(5);
    std::normal_distribution<float> normal;
    std::vector<float> input(2 * 7 * 37);
    for (float& v : input) v = normal(generator);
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
        expectOutput(*result, "gemm_t", {14, 45}, [&](const std::vector<int64_t>& i) {
            auto [sum, magnitude] = dot(37, [&](int64_t p) { return x(0, i[0], p) * b(i[1] * 37 + p); });
            return std::pair{0.5 * sum + bBias(i[1]), 0.5 * magnitude};
        });
        expectOutput(*result, "gemm_full", {14, 45}, [&](const std::vector<int64_t>& i) {
            auto [sum, magnitude] = dot(37, [&](int64_t p) { return x(0, i[0], p) * a(p * 45 + i[1]); });
            return std::pair{sum + 0.25 * fullBias(i[0] * 45 + i[1]), magnitude};
        });
        expectOutput(*result, "pointwise", {2, 29, 7}, [&](const std::vector<int64_t>& i) {
            auto [sum, magnitude] = dot(37, [&](int64_t c) { return f(i[1] * 37 + c) * x(i[0], i[2], c); });
            return std::pair{sum + fBias(i[1]), magnitude};
        });
        expectOutput(*result, "taps", {2, 13, 7}, [&](const std::vector<int64_t>& i) {
            return dot(37 * 3, [&](int64_t cq) {
                const int64_t c = cq / 3, q = cq % 3, t = i[2] + q - 1;
                return t < 0 || t >= 7 ? 0.0 : g((i[1] * 37 + c) * 3 + q) * x(i[0], t, c);
            });
        });
        expectOutput(*result, "batched", {2, 7, 5}, [&](const std::vector<int64_t>& i) {
            return dot(37, [&](int64_t p) { return x(i[0], i[1], p) * h((i[0] * 37 + p) * 5 + i[2]); });
        });
        expectOutput(*result, "columns_t", {7, 2, 19}, [&](const std::vector<int64_t>& i) {
            return dot(37, [&](int64_t p) { return x(i[1], i[0], p) * columns(p * 19 + i[2]); });
        });
        expectOutput(*result, "left", {2, 5, 37}, [&](const std::vector<int64_t>& i) {
            return dot(7, [&](int64_t p) { return left(i[1] * 7 + p) * x(i[0], p, i[2]); });
        });
        // The three-tap filters are also read as they are at run time: they must still be there.
        expectOutput(*result, "g_scaled", {13, 37, 3}, [&](const std::vector<int64_t>& i) {
            return std::pair{2 * g((i[0] * 37 + i[1]) * 3 + i[2]), 0.0};
        });
    }
}
