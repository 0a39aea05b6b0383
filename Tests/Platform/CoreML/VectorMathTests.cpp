/*
 * Checks each vectorised float function against a double-precision C library reference over a
 * fixed list of probe inputs, then checks that running it in place gives the same bytes as writing
 * to a separate buffer. Each case carries a relative and an absolute tolerance, and the allowed
 * error for one element is the reference's magnitude times the relative part plus the absolute
 * part. Both tolerances are zero for relu, which must match exactly.
 */
#include "Platform/ONNX/Detail/VectorMath.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using VectorFunction = void (*)(const float*, float*, int64_t);

// Double-precision logistic reference, shared by the sigmoid and swish cases so both compare
// against the same formula.
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Every special value, a sweep across the ranges that matter and lengths that
// end in a partial vector.
std::vector<float> probeValues() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {0.0f,    -0.0f,  inf,   -inf,  88.7f, 88.75f, 89.0f,  -87.3f, -103.9f,
                                 -104.5f, -200.f, 200.f, 0.49f, 0.5f,  0.51f,  -0.5f,  1e-30f, -1e-30f,
                                 1e-45f,  3.9f,   4.0f,  -9.5f, 10.0f, 20.0f,  -20.0f, 1e-4f,  -1e-4f};
    // A step of 0.0137 over [-30, 30] adds roughly 4,380 values after the hand-picked ones,
    // covering the region where sigmoid, tanh and erf move towards their limits.
    for (float x = -30.0f; x <= 30.0f; x += 0.0137f) values.push_back(x);
    // NaN goes last, so only the full-length run reaches it; the shorter lengths read prefixes of
    // this list.
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    return values;
}

}  // namespace

TEST(VectorMath, AgreesWithTheCLibraryIncludingSpecialValuesAndTails) {
    struct Case {
        const char* name;
        VectorFunction function;
        double (*reference)(double);
        double relative;
        double absolute;
    };
    const Case cases[] = {
        {"exp", onnxgraph::vectorExp, [](double x) { return std::exp(x); }, 2e-7, 1e-37},
        {"sigmoid", onnxgraph::vectorSigmoid, sigmoid, 2e-7, 1e-37},
        {"swish", onnxgraph::vectorSwish, [](double x) { return x * sigmoid(x); }, 3e-7, 1e-37},
        {"tanh", onnxgraph::vectorTanh, [](double x) { return std::tanh(x); }, 3e-7, 1e-37},
        {"erf", onnxgraph::vectorErf, [](double x) { return std::erf(x); }, 0, 2e-7},
        {"log", onnxgraph::vectorLog, [](double x) { return std::log(x); }, 3e-7, 1e-7},
        {"relu", onnxgraph::vectorRelu, [](double x) { return x > 0 ? x : 0.0; }, 0, 0},
        {"sqrt", onnxgraph::vectorSqrt, [](double x) { return std::sqrt(x); }, 1e-7, 0},
    };
    const std::vector<float> values = probeValues();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every length up to a few vectors, so each tail size is met.
        for (size_t length : {values.size(), size_t{1}, size_t{3}, size_t{7}, size_t{15}, size_t{17}, size_t{33}}) {
            // Filled with -1 so that an element the function leaves unwritten is unlikely to pass
            // by matching the reference.
            std::vector<float> out(length, -1.0f);
            c.function(values.data(), out.data(), static_cast<int64_t>(length));
            for (size_t i = 0; i < length; ++i) {
                const double x = values[i];
                const double expected = c.reference(x);
                // A NaN reference, from the NaN probe or from log of a negative value, only
                // requires a NaN result, because NaN never compares equal and the tolerance check
                // can't be used.
                if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(out[i])) << "x = " << x;
                    continue;
                }
                // References beyond float range, such as exp(88.75) or exp(200), must match
                // exactly after the cast, which turns them into the same infinity the function
                // should give.
                if (std::isinf(expected) || std::fabs(expected) > std::numeric_limits<float>::max()) {
                    EXPECT_EQ(out[i], static_cast<float>(expected)) << "x = " << x;
                    continue;
                }
                // Example: tanh at x = 0.5 is about 0.4621, so the allowed error is 0.4621 × 3e-7
                // + 1e-37, about 1.4e-7.
                EXPECT_NEAR(out[i], expected, std::fabs(expected) * c.relative + c.absolute) << "x = " << x;
            }
        }
        // In place.
        std::vector<float> inPlace = values;
        // Input and output alias here, and the bytes must equal the separate-buffer run, so a
        // function must not read an element after overwriting it.
        c.function(inPlace.data(), inPlace.data(), static_cast<int64_t>(inPlace.size()));
        std::vector<float> separate(values.size());
        c.function(values.data(), separate.data(), static_cast<int64_t>(values.size()));
        EXPECT_EQ(std::memcmp(inPlace.data(), separate.data(), values.size() * sizeof(float)), 0);
    }
}
