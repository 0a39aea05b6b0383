#include "ModelFixtures.h"
#include "Platform/ONNX/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

using namespace lorvane::testing;
using onnxgraph::ElementType;
using onnxgraph::Graph;

namespace {

constexpr int64_t chainWidth = 4096;
constexpr size_t valueBytes = chainWidth * sizeof(float);
// Values the chain graph computes besides its output (a, b, c, d, e, g, h;
// r and f are views).
constexpr size_t chainIntermediates = 7;

std::shared_ptr<const Graph> loadChain() { return Graph::loadFile(modelFixture("Chain.mlmodelc") / "model.onnx"); }

// Runs the chain on inputs made from `seed` and returns the largest
// difference from the same steps computed here.
float runChain(const Graph& graph, Graph::Context& context, int seed) {
    onnxgraph::Tensor& x = context.input(0);
    x.resize(ElementType::Float32, {1, chainWidth});
    for (int64_t i = 0; i < chainWidth; ++i)
        x.data<float>()[i] = static_cast<float>(((i * 37 + seed * 101) % 200) - 100) / 25.0f;
    graph.run(context);
    const onnxgraph::Tensor& y = context.output(0);
    float largest = 0;
    for (int64_t i = 0; i < chainWidth; ++i) {
        const float a = std::max(x.data<float>()[i], 0.0f);
        const float e = std::tanh(std::fabs(-1.0f / (1.0f + std::exp(-a))));
        largest = std::max(largest, std::fabs(y.data<float>()[i] - std::sqrt(e * e + a)));
    }
    return largest;
}

}  // namespace

TEST(GraphBufferReuse, ValuesPastTheirLastReaderLendTheirBuffers) {
    auto graph = loadChain();
    auto context = graph->makeContext();
    EXPECT_LT(runChain(*graph, *context, 1), 1e-5f);
    // At most three values of the chain are alive at once (a, the value being
    // read and the one being written).
    EXPECT_LE(context->bufferBytes(), 3 * valueBytes);
    EXPECT_EQ(context->valueBytes(), (chainIntermediates + 1) * valueBytes);
    EXPECT_LT(context->bufferBytes(), chainIntermediates * valueBytes);
}

TEST(GraphBufferReuse, RepeatedRunsAllocateNothingAndStayCorrect) {
    auto graph = loadChain();
    auto context = graph->makeContext();
    EXPECT_LT(runChain(*graph, *context, 1), 1e-5f);
    const size_t held = context->bufferBytes();
    const uint64_t before = onnxgraph::tensorBufferAllocationCount();
    for (int seed = 2; seed < 8; ++seed) EXPECT_LT(runChain(*graph, *context, seed), 1e-5f) << seed;
    EXPECT_EQ(onnxgraph::tensorBufferAllocationCount(), before);
    EXPECT_EQ(context->bufferBytes(), held);
}

TEST(GraphBufferReuse, ContextsOnSeveralThreadsKeepTheirOwnBuffers) {
    auto graph = loadChain();
    std::vector<float> largest(4, 0);
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < largest.size(); ++t)
            threads.emplace_back([&, t] {
                auto context = graph->makeContext();
                for (int run = 0; run < 50; ++run)
                    largest[t] = std::max(largest[t], runChain(*graph, *context, static_cast<int>(t) * 50 + run));
            });
    }
    for (size_t t = 0; t < largest.size(); ++t) EXPECT_LT(largest[t], 1e-5f) << t;
}

// A small value made while the only spare buffer is a large one gets a buffer
// of its own size: had it taken the large one, the large value after it would
// need another, and a context would hold that buffer for as long as it keeps
// the small value (it keeps those computed from shapes between runs).
TEST(GraphBufferReuse, SmallValuesLeaveLargeBuffersToLargeValues) {
    auto graph = Graph::loadFile(modelFixture("ShapeValues") / "kept_beside_large.onnx");
    auto context = graph->makeContext();
    constexpr int64_t width = 1 << 16;
    for (int run = 0; run < 3; ++run) {
        onnxgraph::Tensor& x = context->input(0);
        x.resize(ElementType::Float32, {1, width});
        for (int64_t i = 0; i < width; ++i) x.data<float>()[i] = static_cast<float>(i % 5) - 2.0f;
        graph->run(*context);
        const onnxgraph::Tensor& y = context->output(0);
        ASSERT_EQ(y.count(), width);
        for (int64_t i = 0; i < width; ++i) ASSERT_EQ(y.data<float>()[i], static_cast<float>(width)) << i;
    }
    // Two large values are alive at once (the one read and the one written).
    EXPECT_LT(context->bufferBytes(), 3 * width * sizeof(float));
}

namespace {

// Runs `graph` on x [64, 64] with x[i, j] = (i * 64 + j) % 23 - 9.5 and
// returns y.
std::vector<float> runOnSquare(const Graph& graph, Graph::Context& context) {
    onnxgraph::Tensor& x = context.input(0);
    x.resize(ElementType::Float32, {64, 64});
    for (int64_t i = 0; i < 64 * 64; ++i) x.data<float>()[i] = static_cast<float>(i % 23) - 9.5f;
    graph.run(context);
    const onnxgraph::Tensor& y = context.output(0);
    return std::vector<float>(y.data<float>(), y.data<float>() + y.count());
}

float squareInput(int64_t i, int64_t j) { return static_cast<float>((i * 64 + j) % 23) - 9.5f; }

}  // namespace

// Each step of an element-wise chain of 4-byte values (Cast included) is
// written over the value it reads last: one buffer serves the whole chain.
TEST(GraphBufferReuse, ElementWiseStepsWriteOverTheValueTheyReadLast) {
    auto graph = Graph::loadFile(modelFixture("OverwrittenInputs") / "element_wise_chain.onnx");
    auto context = graph->makeContext();
    for (int run = 0; run < 2; ++run) {
        const std::vector<float> y = runOnSquare(*graph, *context);
        ASSERT_EQ(y.size(), 64u * 64u);
        for (int64_t i = 0; i < 64; ++i)
            for (int64_t j = 0; j < 64; ++j) {
                const float expected =
                    static_cast<float>(static_cast<int32_t>(std::max(squareInput(i, j), 0.0f))) * 2 + j / 8.0f;
                ASSERT_EQ(y[static_cast<size_t>(i * 64 + j)], expected) << i << ", " << j;
            }
    }
    EXPECT_EQ(context->bufferBytes(), 64 * 64 * sizeof(float));
}

// A value read last by an addition that broadcasts it to a larger result is
// not written over, even when the spare buffer it lies in would hold the
// result: its elements are read again for every row.
TEST(GraphBufferReuse, AValueWidenedByBroadcastingIsNotWrittenOver) {
    auto graph = Graph::loadFile(modelFixture("OverwrittenInputs") / "small_value_widened.onnx");
    auto context = graph->makeContext();
    const std::vector<float> y = runOnSquare(*graph, *context);
    ASSERT_EQ(y.size(), 64u * 64u);
    for (int64_t j = 0; j < 64; ++j) {
        float column = 0;
        for (int64_t k = 0; k < 64; ++k) column -= std::max(squareInput(k, j), 0.0f);
        for (int64_t i = 0; i < 64; ++i)
            ASSERT_EQ(y[static_cast<size_t>(i * 64 + j)], column + static_cast<float>(i + 1)) << i << ", " << j;
    }
}
