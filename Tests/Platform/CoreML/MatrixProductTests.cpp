#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <cmath>
#include <cstdlib>
#include <hwy/targets.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// Largest error of alpha * op(A) op(B) + beta * C against a sum in double,
// relative to the sum of absolute products behind each element.
double largestError(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, size_t threads) {
    std::mt19937 generator(static_cast<unsigned>(m * 131 + n * 17 + k));
    std::normal_distribution<float> normal;
    std::vector<float> a(static_cast<size_t>(m * k)), b(static_cast<size_t>(k * n)), c(static_cast<size_t>(m * n));
    for (float& v : a) v = normal(generator);
    for (float& v : b) v = normal(generator);
    for (float& v : c) v = normal(generator);
    const std::vector<float> before = c;
    const float alpha = 0.75f, beta = 0.5f;
    const int64_t lda = transposeA ? m : k, ldb = transposeB ? k : n;
    {
        onnxgraph::ThreadBudgetScope budget(threads);
        onnxgraph::matrixProduct(transposeA, transposeB, m, n, k, alpha, a.data(), lda, b.data(), ldb, beta, c.data(),
                                 n);
    }
    double worst = 0;
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double sum = 0, magnitude = 0;
            for (int64_t p = 0; p < k; ++p) {
                const double x = transposeA ? a[static_cast<size_t>(p * m + i)] : a[static_cast<size_t>(i * k + p)];
                const double y = transposeB ? b[static_cast<size_t>(j * k + p)] : b[static_cast<size_t>(p * n + j)];
                sum += x * y;
                magnitude += std::fabs(x * y);
            }
            const double expected = alpha * sum + beta * before[static_cast<size_t>(i * n + j)];
            const double error = std::fabs(c[static_cast<size_t>(i * n + j)] - expected) / (magnitude + 1);
            worst = std::max(worst, error);
        }
    return worst;
}

}  // namespace

TEST(MatrixProduct, AgreesWithASumInDoubleForEveryLayoutAndSplit) {
    struct Case {
        int64_t m, n, k;
    };
    // Tiny, narrow (split by rows), wide (split by columns), odd sizes.
    const Case cases[] = {{1, 1, 1}, {3, 5, 7}, {1, 513, 64}, {600, 24, 96}, {37, 700, 129}, {188, 256, 64}};
    for (const Case& c : cases)
        for (bool transposeA : {false, true})
            for (bool transposeB : {false, true})
                for (size_t threads : {1u, 4u}) {
                    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << "x" << c.k << " transA " << transposeA
                                                    << " transB " << transposeB << " threads " << threads);
                    EXPECT_LT(largestError(transposeA, transposeB, c.m, c.n, c.k, threads), 1e-6);
                }
}

// The epilogue (bias per column, then an activation) matches the same steps
// done after the product, for every block split.
TEST(MatrixProduct, EpilogueMatchesBiasActivationAndAddendAppliedAfterwards) {
    using onnxgraph::ProductActivation;
    struct Shape {
        int64_t m, n, k;
    };
    const Shape shapes[] = {{3, 5, 7}, {600, 24, 96}, {37, 700, 129}};
    const ProductActivation activations[] = {ProductActivation::none, ProductActivation::relu,
                                             ProductActivation::sigmoid, ProductActivation::swish,
                                             ProductActivation::tanh};
    for (const Shape& s : shapes)
        for (ProductActivation activation : activations)
            for (size_t threads : {1u, 4u}) {
                SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << "x" << s.k << " activation "
                                                << static_cast<int>(activation) << " threads " << threads);
                std::mt19937 generator(static_cast<unsigned>(s.m + s.n + s.k));
                std::normal_distribution<float> normal;
                std::vector<float> a(static_cast<size_t>(s.m * s.k)), b(static_cast<size_t>(s.k * s.n)),
                    bias(static_cast<size_t>(s.n)), addend(static_cast<size_t>(s.m * s.n));
                for (std::vector<float>* v : {&a, &b, &bias, &addend})
                    for (float& x : *v) x = normal(generator);
                std::vector<float> plain(static_cast<size_t>(s.m * s.n)), fused(plain.size());
                onnxgraph::ThreadBudgetScope budget(threads);
                onnxgraph::matrixProduct(false, false, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.n, 0.0f,
                                         plain.data(), s.n);
                onnxgraph::matrixProduct(false, false, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.n, 0.0f,
                                         fused.data(), s.n, {bias.data(), activation, addend.data(), s.n});
                double worst = 0;
                for (int64_t i = 0; i < s.m; ++i)
                    for (int64_t j = 0; j < s.n; ++j) {
                        const double x = double(plain[static_cast<size_t>(i * s.n + j)]) + bias[static_cast<size_t>(j)];
                        double expected = x;
                        switch (activation) {
                            case ProductActivation::none: break;
                            case ProductActivation::relu: expected = x > 0 ? x : 0; break;
                            case ProductActivation::sigmoid: expected = 1 / (1 + std::exp(-x)); break;
                            case ProductActivation::swish: expected = x / (1 + std::exp(-x)); break;
                            case ProductActivation::tanh: expected = std::tanh(x); break;
                        }
                        expected += addend[static_cast<size_t>(i * s.n + j)];
                        worst = std::max(worst, std::fabs(fused[static_cast<size_t>(i * s.n + j)] - expected) /
                                                    (1 + std::fabs(expected)));
                    }
                EXPECT_LT(worst, 1e-5);
            }
}

// Products against packed constant weights, against a sum in double: tails of
// every width around the kernel's tiles and panels, depths beyond one block,
// weights stored transposed, weights on the left (with a bias per row), the
// epilogue and both ways C can be kept, on one thread and split over four, in
// every instruction set the processor has.
TEST(MatrixProduct, PackedWeightsAgreeWithASumInDouble) {
    using onnxgraph::PackedMatrix;
    using onnxgraph::ProductActivation;
    struct Case {
        PackedMatrix::Side side;
        int64_t m, n, k;
        bool transposed = false;
        float alpha = 1, beta = 0;
        bool bias = false;
        ProductActivation activation = ProductActivation::none;
        bool addend = false;  // a tensor added last, right side only
        // Right side packed at run time from strided memory: its rows apart
        // (1), its columns apart (2) or both (3); 0: packed at load.
        int strided = 0;
    };
    constexpr auto right = PackedMatrix::Side::right, left = PackedMatrix::Side::left;
    std::vector<Case> cases;
    for (int64_t width = 1; width <= 70; ++width) cases.push_back({right, 13, width, 9});
    for (int64_t rows = 1; rows <= 26; ++rows)
        cases.push_back({right, rows, 33, 17, rows % 2 == 1, 1, 0, false, ProductActivation::none, rows % 4 == 1});
    for (int64_t rows = 1; rows <= 26; ++rows) cases.push_back({left, rows, 35, 11, false, 1, 0, rows % 3 == 0});
    for (int64_t width = 1; width <= 70; ++width) cases.push_back({left, 13, width, 6, false, 1, 0, true});
    cases.push_back({right, 188, 1030, 300, false, 0.75f, 0.5f, true, ProductActivation::swish, true});  // by panels
    cases.push_back({right, 600, 24, 520, true, 1, 1, true, ProductActivation::relu, true});       // split by rows
    cases.push_back({right, 400, 300, 64, false, 0.5f, 0, false, ProductActivation::none, true});  // two row blocks
    // Deep with few panels: the threads take parts of a panel's rows.
    cases.push_back({right, 100, 70, 600, false, 1, 0.5f, true, ProductActivation::swish, true});
    cases.push_back({right, 37, 700, 129, true, 1, 0, true, ProductActivation::sigmoid});
    // Several blocks of columns, C kept; then three blocks of depth (the
    // kernel runs at most 2048 steps at once) under each of two.
    cases.push_back({right, 30, 600, 700, false, 1, 0.5f, true, ProductActivation::swish, true});
    cases.push_back({right, 29, 300, 4500, false, 1, 0.5f, true, ProductActivation::swish, true});
    cases.push_back({right, 50, 90, 270, false, 2, 0, false, ProductActivation::tanh});
    // A few rows (a recurrent step): panels side by side, a narrow last one,
    // C kept or scaled, split over the threads when large enough.
    for (int64_t rows = 1; rows <= 4; ++rows) {
        cases.push_back(
            {right, rows, 200, 129, rows % 2 == 0, 1, rows == 3 ? 1.0f : 0.5f, true, ProductActivation::sigmoid});
        cases.push_back({right, rows, 1100, 600, rows == 2, 1.5f, 0, rows != 2, ProductActivation::tanh});
    }
    // Keys and values of attention heads, packed from strided memory.
    for (int strided = 1; strided <= 3; ++strided) {
        cases.push_back({right, 188, 188, 128, false, 0.125f, 0, false, ProductActivation::none, false, strided});
        cases.push_back({right, 7, 45, 33, false, 1, 0, false, ProductActivation::none, false, strided});
    }
    cases.push_back({left, 300, 188, 600, false, 1, 0, true});
    cases.push_back({left, 61, 1000, 257});
    cases.push_back({left, 30, 70, 2100, false, 1, 0, true});  // three blocks of depth, a narrow last tile
    for (int64_t target : hwy::SupportedAndGeneratedTargets())
        for (const Case& c : cases)
            for (size_t threads : {1u, 4u}) {
                hwy::SetSupportedTargetsForTest(target);
                SCOPED_TRACE(testing::Message()
                             << hwy::TargetName(target) << " " << (c.side == right ? "right " : "left ") << c.m << "x"
                             << c.n << "x" << c.k << " transposed " << c.transposed << " strided " << c.strided
                             << " threads " << threads);
                std::mt19937 generator(static_cast<unsigned>(c.m * 131 + c.n * 17 + c.k));
                std::normal_distribution<float> normal;
                std::vector<float> a(static_cast<size_t>(c.m * c.k)), b(static_cast<size_t>(c.k * c.n)),
                    out(static_cast<size_t>(c.m * c.n)), bias(static_cast<size_t>(std::max(c.m, c.n))),
                    addend(out.size());
                for (std::vector<float>* v : {&a, &b, &out, &bias, &addend})
                    for (float& x : *v) x = normal(generator);
                const std::vector<float> before = out;
                // The constant operand, as the graph stores it (transposed: n x k).
                std::vector<float> stored = c.side == left ? a : b;
                if (c.side == right && c.transposed)
                    for (int64_t p = 0; p < c.k; ++p)
                        for (int64_t j = 0; j < c.n; ++j)
                            stored[static_cast<size_t>(j * c.k + p)] = b[static_cast<size_t>(p * c.n + j)];
                // Strided: element (p, j) of b at p * rowStride + j * columnStride.
                const int64_t rowStride = c.strided == 2   ? 1
                                          : c.strided == 1 ? c.n + 5
                                                           : 2,
                              columnStride = c.strided == 1   ? 1
                                             : c.strided == 2 ? c.k + 3
                                                              : 2 * c.k + 1;
                std::vector<float> spread(c.strided ? static_cast<size_t>(c.k * rowStride + c.n * columnStride) : 0,
                                          NAN);
                for (int64_t p = 0; p < c.k && c.strided; ++p)
                    for (int64_t j = 0; j < c.n; ++j)
                        spread[static_cast<size_t>(p * rowStride + j * columnStride)] =
                            b[static_cast<size_t>(p * c.n + j)];
                std::vector<float> panels(
                    static_cast<size_t>(c.strided ? PackedMatrix::rightPackedFloats(c.k, c.n) : 0));
                const auto packed = c.strided        ? std::make_shared<const PackedMatrix>(PackedMatrix::packRightInto(
                                                           spread.data(), c.k, c.n, rowStride, columnStride, panels.data()))
                                    : c.side == left ? PackedMatrix::pack(left, stored.data(), c.m, c.k)
                                                     : PackedMatrix::pack(right, stored.data(), c.k, c.n, c.transposed);
                std::vector<float> unpacked(stored.size());
                packed->unpack(unpacked.data());
                EXPECT_EQ(unpacked, stored) << "unpacking does not give back the matrix";
                {
                    onnxgraph::ThreadBudgetScope budget(threads);
                    if (c.side == left)
                        onnxgraph::packedLeftProduct(*packed, c.n, b.data(), c.n, out.data(), c.n,
                                                     c.bias ? bias.data() : nullptr);
                    else
                        onnxgraph::packedProduct(
                            c.m, a.data(), c.k, *packed, out.data(), c.n,
                            {c.bias ? bias.data() : nullptr, c.activation, c.addend ? addend.data() : nullptr, c.n},
                            c.alpha, c.beta);
                }
                double worst = 0;
                for (int64_t i = 0; i < c.m; ++i)
                    for (int64_t j = 0; j < c.n; ++j) {
                        double sum = 0, magnitude = 0;
                        for (int64_t p = 0; p < c.k; ++p) {
                            const double x =
                                double(a[static_cast<size_t>(i * c.k + p)]) * b[static_cast<size_t>(p * c.n + j)];
                            sum += x;
                            magnitude += std::fabs(x);
                        }
                        double expected = c.alpha * sum + c.beta * before[static_cast<size_t>(i * c.n + j)];
                        if (c.bias) expected += bias[static_cast<size_t>(c.side == left ? i : j)];
                        switch (c.activation) {
                            case ProductActivation::none: break;
                            case ProductActivation::relu: expected = std::max(expected, 0.0); break;
                            case ProductActivation::sigmoid: expected = 1 / (1 + std::exp(-expected)); break;
                            case ProductActivation::swish: expected = expected / (1 + std::exp(-expected)); break;
                            case ProductActivation::tanh: expected = std::tanh(expected); break;
                        }
                        if (c.addend) expected += addend[static_cast<size_t>(i * c.n + j)];
                        const double error =
                            std::fabs(out[static_cast<size_t>(i * c.n + j)] - expected) / (magnitude + 1);
                        worst = std::max(worst, error);
                    }
                EXPECT_LT(worst, 1e-6);
            }
    hwy::SetSupportedTargetsForTest(0);
}

// Split over any number of threads, a product against packed weights gives
// the very bits one thread gives: each element is summed in the same order
// whichever thread takes its panel. Shapes of every way the work is split:
// odd sizes, one row and a few, fewer panels than threads, rows split in
// blocks, several blocks of rows, deep panels cut into parts of their rows,
// and the products sharing one input.
TEST(MatrixProduct, PackedProductsGiveTheSameBitsOnEveryThreadCount) {
    using onnxgraph::PackedMatrix;
    struct Case {
        int64_t m, n, k;
    };
    const Case cases[] = {
        {37, 45, 29},    {1, 1000, 300}, {3, 70, 33},    {13, 20, 64},
        {188, 4100, 64}, {600, 24, 520}, {400, 300, 64}, {100, 70, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << "x" << c.k);
        std::mt19937 generator(static_cast<unsigned>(c.m + c.n + c.k));
        std::normal_distribution<float> normal;
        std::vector<float> a(static_cast<size_t>(c.m * c.k)), b(static_cast<size_t>(c.k * c.n)),
            bias(static_cast<size_t>(c.n));
        for (std::vector<float>* v : {&a, &b, &bias})
            for (float& x : *v) x = normal(generator);
        const auto packed = PackedMatrix::pack(PackedMatrix::Side::right, b.data(), c.k, c.n);
        const auto half = PackedMatrix::pack(PackedMatrix::Side::right, b.data(), c.k, c.n / 2 + 1);
        std::vector<std::vector<float>> results;
        for (size_t threads : {1u, 2u, 3u, 8u}) {
            onnxgraph::ThreadBudgetScope budget(threads);
            std::vector<float> out(static_cast<size_t>(c.m * c.n)), first(out.size()), second(out.size());
            onnxgraph::packedProduct(c.m, a.data(), c.k, *packed, out.data(), c.n,
                                     {bias.data(), onnxgraph::ProductActivation::swish});
            const onnxgraph::SharedInputProduct both[] = {{packed.get(), first.data(), c.n},
                                                          {half.get(), second.data(), c.n}};
            onnxgraph::packedSharedInputProducts(c.m, a.data(), c.k, both, 2);
            out.insert(out.end(), first.begin(), first.end());
            out.insert(out.end(), second.begin(), second.end());
            if (!results.empty()) {
                EXPECT_TRUE(out == results.front()) << threads << " threads";
            }
            results.push_back(std::move(out));
        }
    }
}

// The library picks its kernels by processor at start-up unless
// OPENBLAS_CORETYPE names them, and some of its builds have chosen badly:
// the check above runs again in fresh processes with the variable unset and
// set to the kernels this machine's environment forces.
TEST(MatrixProduct, AgreesWhicheverKernelsTheLibraryIsTold) {
    if (std::getenv("LORVANE_PRODUCT_CHECK_CHILD")) GTEST_SKIP() << "already the child";
    for (const char* coreType : {static_cast<const char*>(nullptr), "Haswell"}) {
        SCOPED_TRACE(coreType ? coreType : "unset");
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("OPENBLAS_CORETYPE=", 0) != 0) variables.emplace_back(*entry);
        variables.emplace_back("LORVANE_PRODUCT_CHECK_CHILD=1");
        if (coreType) variables.push_back(std::string("OPENBLAS_CORETYPE=") + coreType);
        std::vector<char*> environment;
        for (auto& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        std::string program = "/proc/self/exe", filter = "--gtest_filter=MatrixProduct.AgreesWithASumInDouble*";
        char* arguments[] = {program.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the products disagree in the child";
    }
}
