#include "ModelFixtures.h"
#include "Platform/ONNX/Graph.h"

#include <cstring>

using namespace lorvane::testing;
using onnxgraph::ElementType;
using onnxgraph::Graph;
using onnxgraph::Shape;
using onnxgraph::Tensor;

namespace {

struct ShapedRun {
    Shape shape;       // of x
    bool flag = true;  // the second input, for graphs that read one
};

// Fills x with values of both signs and the second input with `flag`: a bool,
// or a rate of 16000 (else 8000).
void fillShapedInputs(const Graph& graph, Graph::Context& context, const ShapedRun& run) {
    Tensor& x = context.input(0);
    x.resize(ElementType::Float32, run.shape);
    for (int64_t e = 0; e < x.count(); ++e) x.data<float>()[e] = static_cast<float>(e % 7) - 3.0f;
    if (graph.inputs().size() < 2) return;
    Tensor& second = context.input(1);
    second.resize(graph.inputs()[1].type, {});
    if (second.type() == ElementType::Bool)
        *second.data<bool>() = run.flag;
    else
        *second.data<int64_t>() = run.flag ? 16000 : 8000;
}

bool sameShapedOutputs(const Graph& graph, const Graph::Context& a, const Graph::Context& b) {
    for (size_t o = 0; o < graph.outputs().size(); ++o) {
        const Tensor& x = a.output(o);
        const Tensor& y = b.output(o);
        if (x.type() != y.type() || x.shape() != y.shape() || std::memcmp(x.raw(), y.raw(), x.byteSize()) != 0)
            return false;
    }
    return true;
}

}  // namespace

// Values computed from shapes (or from a small integer input) stay in the
// context between runs and are made again only when a shape or input they
// read changed: each run of one context gives what a fresh context gives,
// whether the shapes repeat, change within the rank or change rank, whether
// the value feeds a real kernel, picks a branch or is an output, and whether
// it is computed inside a branch.
TEST(ShapeValues, RepeatedRunsMatchFreshContextsAsShapesChange) {
    const std::vector<std::pair<const char*, std::vector<ShapedRun>>> cases = {
        {"flatten_by_shape", {{{2, 3}}, {{2, 3}}, {{3, 2}}, {{2, 3}}, {{1, 5}}, {{1, 5}}, {{0, 4}}, {{2, 3}}}},
        {"branch_by_shape", {{{2, 4}}, {{2, 4}}, {{2, 5}}, {{2, 5}}, {{3, 4}}, {{2, 5}}}},
        {"branch_by_value", {{{2, 3}, true}, {{2, 3}, true}, {{2, 3}, false}, {{2, 3}, false}, {{2, 3}, true}}},
        {"size_in_branch",
         {{{2, 3}, true}, {{2, 3}, true}, {{2, 3}, false}, {{4, 3}, false}, {{4, 3}, true}, {{2, 3}, true}}},
    };
    for (const auto& [name, runs] : cases) {
        SCOPED_TRACE(name);
        auto graph = Graph::loadFile(modelFixture("ShapeValues") / (std::string(name) + ".onnx"));
        auto kept = graph->makeContext();
        for (size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE("run " + std::to_string(r));
            auto fresh = graph->makeContext();
            fillShapedInputs(*graph, *kept, runs[r]);
            fillShapedInputs(*graph, *fresh, runs[r]);
            graph->run(*kept);
            graph->run(*fresh);
            EXPECT_TRUE(sameShapedOutputs(*graph, *kept, *fresh));
        }
    }
}

// The reshaped values are those of the plain arithmetic, so a result kept
// from an earlier shape would show.
TEST(ShapeValues, FlattenedByItsOwnShape) {
    auto graph = Graph::loadFile(modelFixture("ShapeValues") / "flatten_by_shape.onnx");
    auto context = graph->makeContext();
    for (const Shape& shape : {Shape{2, 3}, Shape{4, 5}, Shape{2, 3}}) {
        fillShapedInputs(*graph, *context, {shape});
        graph->run(*context);
        const Tensor& y = context->output(0);
        const int64_t n = shape[0] * shape[1];
        ASSERT_EQ(y.shape(), Shape{n});
        for (int64_t e = 0; e < n; ++e) EXPECT_EQ(y.data<float>()[e], static_cast<float>(e % 7) - 3.0f + n);
    }
}

// A value kept from a small input holds nothing of the caller's memory: a
// run that lends the same rate from another buffer, after the first buffer
// changed, still adds the rate it was given.
TEST(ShapeValues, KeptValuesHoldNoLentMemory) {
    auto graph = Graph::loadFile(modelFixture("ShapeValues") / "view_of_rate.onnx");
    auto context = graph->makeContext();
    std::vector<int64_t> counts = {1, 2, 3};
    int64_t first = 16000, second = 16000;
    for (int64_t* rate : {&first, &second}) {
        context->input(0).lend(ElementType::Int64, {3}, counts.data());
        context->input(1).lend(ElementType::Int64, {}, rate);
        graph->run(*context);
        const Tensor& y = context->output(0);
        ASSERT_EQ(y.shape(), Shape{3});
        for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(y.data<int64_t>()[i], counts[i] + 16000);
        context->releaseBorrowed();
        first = -1;  // the caller reuses its buffer
    }
}
