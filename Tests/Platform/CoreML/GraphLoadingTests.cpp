// Loading a deep export-style graph (StackedBlocks: 24 blocks, about 2100
// nodes, shape computations and Constant nodes folded at load).
#include "ModelFixtures.h"
#include "Platform/ONNX/Graph.h"

#include <cstring>

using lorvane::testing::modelFixture;
using onnxgraph::ElementType;
using onnxgraph::Graph;
using onnxgraph::Tensor;

namespace {

std::shared_ptr<const Graph> load(const std::string& bundle) {
    return Graph::loadFile(modelFixture(bundle + ".mlmodelc") / "model.onnx");
}

Tensor run(const Graph& graph) {
    auto context = graph.makeContext();
    Tensor& x = context->input(0);
    x.resize(ElementType::Float32, {1, 10, 64});
    for (int64_t i = 0; i < x.count(); ++i) x.data<float>()[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    graph.run(*context);
    return context->output(0).clone();
}

bool identical(const Tensor& a, const Tensor& b) {
    return a.shape() == b.shape() && std::memcmp(a.raw(), b.raw(), a.byteSize()) == 0;
}

}  // namespace

// The file's node order is not trusted: the same nodes scrambled plan into a
// graph that computes exactly the same.
TEST(GraphLoading, ScrambledNodeOrderComputesAsTheFileOrder) {
    const Tensor ordered = run(*load("StackedBlocks"));
    const Tensor scrambled = run(*load("StackedBlocksShuffled"));
    ASSERT_EQ(ordered.shape(), (onnxgraph::Shape{1, 10, 64}));
    EXPECT_TRUE(identical(ordered, scrambled));
}
