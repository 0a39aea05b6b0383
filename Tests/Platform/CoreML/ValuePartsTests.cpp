#include "ModelFixtures.h"
#include "Platform/ONNX/Graph.h"

#include <cmath>

using namespace lorvane::testing;
using onnxgraph::ElementType;
using onnxgraph::Graph;
using onnxgraph::Shape;
using onnxgraph::Tensor;

// Slices, gathers, splits and casts that read their input where it lies keep
// its elements while later values take buffers, on one row (every part one
// run of the input, so a view) and on several (copies), run after run in one
// context: m = 2 x, z = tanh(sigmoid(relu(m + 1))); first = m[:, 2:] + 3,
// second = -m[:, 5], halves = m[:, :3] + m[:, 3:], same = m + z.
TEST(ValueParts, PartsReadWhereTheyLieKeepTheirElements) {
    auto graph = Graph::loadFile(modelFixture("ShapeValues") / "parts.onnx");
    auto context = graph->makeContext();
    for (int64_t rows : {1, 2, 5, 1, 1, 3}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        Tensor& x = context->input(0);
        x.resize(ElementType::Float32, {rows, 6});
        std::vector<float> m(static_cast<size_t>(rows * 6));
        for (size_t e = 0; e < m.size(); ++e) {
            x.data<float>()[e] = static_cast<float>(e % 5) - 2.5f + static_cast<float>(rows);
            m[e] = 2 * x.data<float>()[e];
        }
        graph->run(*context);
        const Tensor& first = context->output(0);
        const Tensor& second = context->output(1);
        const Tensor& halves = context->output(2);
        const Tensor& same = context->output(3);
        ASSERT_EQ(first.shape(), (Shape{rows, 4}));
        ASSERT_EQ(second.shape(), Shape{rows});
        ASSERT_EQ(halves.shape(), (Shape{rows, 3}));
        ASSERT_EQ(same.shape(), (Shape{rows, 6}));
        for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
            const float* row = m.data() + r * 6;
            for (size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(first.data<float>()[r * 4 + c], row[2 + c] + 3);
            EXPECT_FLOAT_EQ(second.data<float>()[r], -row[5]);
            for (size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(halves.data<float>()[r * 3 + c], row[c] + row[3 + c]);
        }
        for (size_t e = 0; e < m.size(); ++e) {
            const float z = std::tanh(1.0f / (1.0f + std::exp(-std::max(m[e] + 1, 0.0f))));
            EXPECT_NEAR(same.data<float>()[e], m[e] + z, 1e-6f);
        }
    }
}

// Axes, a reshape target, indices and slice bounds given as constants are
// read once at load; the results are those of the same graph reading them as
// inputs at run time, for shapes where the gathers' results are views and
// where they are copies (a row of the first axis, a column).
TEST(ValueParts, OperandsReadAtLoadMatchOperandsReadAtRunTime) {
    auto atLoad = Graph::loadFile(modelFixture("ShapeValues") / "operands_at_load.onnx");
    auto atRun = Graph::loadFile(modelFixture("ShapeValues") / "operands_at_run.onnx");
    ASSERT_EQ(atLoad->inputs().size(), 1u);
    auto loadContext = atLoad->makeContext();
    auto runContext = atRun->makeContext();
    for (const Shape& shape : {Shape{3, 4}, Shape{2, 6}, Shape{2, 4}}) {
        SCOPED_TRACE(onnxgraph::describeShape(shape));
        for (Graph::Context* context : {loadContext.get(), runContext.get()}) {
            Tensor& x = context->input(0);
            x.resize(ElementType::Float32, shape);
            for (int64_t e = 0; e < x.count(); ++e) x.data<float>()[e] = static_cast<float>(e * 3 % 7) - 2.0f;
        }
        // The run-time operands: the constants' values, in the inputs' order.
        const std::vector<std::vector<int64_t>> operands = {{0}, {1}, {-1, 2}, {1}, {1}, {3}};
        for (size_t i = 0; i < operands.size(); ++i) {
            Tensor& operand = runContext->input(i + 1);
            operand.resize(ElementType::Int64, atRun->inputs()[i + 1].shape);
            std::copy(operands[i].begin(), operands[i].end(), operand.data<int64_t>());
        }
        atLoad->run(*loadContext);
        atRun->run(*runContext);
        for (size_t o = 0; o < atLoad->outputs().size(); ++o) {
            SCOPED_TRACE(atLoad->outputs()[o].name);
            const Tensor& a = loadContext->output(o);
            const Tensor& b = runContext->output(o);
            ASSERT_EQ(a.shape(), b.shape());
            for (int64_t e = 0; e < a.count(); ++e) EXPECT_EQ(a.data<float>()[e], b.data<float>()[e]);
        }
    }
}

// Identities and a Slice keeping every element hand on their input: their
// readers (a kernel, a branch reading the outer value, a branch giving it as
// its result) read the input itself and the nodes are gone, but an Identity
// giving a graph output stays: y = x + 1, z = c ? 2 x : x, same = x.
TEST(ValueParts, HandedOnValuesAreReadWhereTheyCameFrom) {
    auto graph = Graph::loadFile(modelFixture("ShapeValues") / "handed_on.onnx");
    EXPECT_EQ(graph->nodeCount(), 3u);  // the Add, the If and the output's Identity
    auto context = graph->makeContext();
    for (const auto& [shape, flag] :
         {std::pair{Shape{2, 3}, true}, {Shape{2, 3}, false}, {Shape{1, 5}, false}, {Shape{4, 1}, true}}) {
        SCOPED_TRACE(onnxgraph::describeShape(shape) + (flag ? " then" : " else"));
        Tensor& x = context->input(0);
        x.resize(ElementType::Float32, shape);
        for (int64_t e = 0; e < x.count(); ++e) x.data<float>()[e] = static_cast<float>(e) - 1.5f;
        Tensor& c = context->input(1);
        c.resize(ElementType::Bool, {});
        *c.data<bool>() = flag;
        graph->run(*context);
        for (size_t o = 0; o < 3; ++o) ASSERT_EQ(context->output(o).shape(), shape);
        for (int64_t e = 0; e < x.count(); ++e) {
            const float v = static_cast<float>(e) - 1.5f;
            EXPECT_EQ(context->output(0).data<float>()[e], v + 1);
            EXPECT_EQ(context->output(1).data<float>()[e], flag ? 2 * v : v);
            EXPECT_EQ(context->output(2).data<float>()[e], v);
        }
    }
}
