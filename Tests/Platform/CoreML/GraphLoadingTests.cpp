// Loading graphs: the order of the nodes in a deep export-style graph
// (StackedBlocks: 24 blocks, about 2100 nodes, shape computations and
// Constant nodes folded at load), and weights read from the file straight
// into their tensors, including files whose layout or sizes are unusual or lie.
#include "ModelFixtures.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/ONNX/Graph.h"
#include "Support/TestEnvironment.h"

#include <cstring>

using lorvane::testing::modelFixture;
using lorvane::testing::TemporaryFolder;
using onnxgraph::ElementType;
using onnxgraph::Graph;
using onnxgraph::Tensor;

namespace {

std::shared_ptr<const Graph> loadBundleGraph(const std::string& bundle) {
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

// Protobuf wire encoding, to lay out files as the usual writers would not.
std::string varint(uint64_t value) {
    std::string bytes;
    for (; value >= 0x80; value >>= 7) bytes += static_cast<char>((value & 0x7f) | 0x80);
    return bytes + static_cast<char>(value);
}
std::string numberField(int field, uint64_t value) { return varint(uint64_t(field) << 3) + varint(value); }
std::string bytesField(int field, const std::string& bytes) {
    return varint((uint64_t(field) << 3) | 2) + varint(bytes.size()) + bytes;
}

// y = x + w, with w's TensorProto given as its fields.
std::string additionModel(const std::string& weight) {
    const std::string floatType = bytesField(1, numberField(1, 1));  // TypeProto.tensor_type.elem_type
    auto valueInfo = [&](const std::string& name) { return bytesField(1, name) + bytesField(2, floatType); };
    const std::string node = bytesField(1, "x") + bytesField(1, "w") + bytesField(2, "y") + bytesField(4, "Add");
    const std::string graph = bytesField(1, node) + bytesField(2, "g") + bytesField(5, weight) +
                              bytesField(11, valueInfo("x")) + bytesField(12, valueInfo("y"));
    return numberField(1, 8) + bytesField(8, numberField(2, 17)) + bytesField(7, graph);
}

std::string floatBytes(std::initializer_list<float> values) {
    return std::string(reinterpret_cast<const char*>(values.begin()), values.size() * sizeof(float));
}

}  // namespace

// The file's node order is not trusted: the same nodes scrambled plan into a
// graph that computes exactly the same.
TEST(GraphLoading, ScrambledNodeOrderComputesAsTheFileOrder) {
    const Tensor ordered = run(*loadBundleGraph("StackedBlocks"));
    const Tensor scrambled = run(*loadBundleGraph("StackedBlocksShuffled"));
    ASSERT_EQ(ordered.shape(), (onnxgraph::Shape{1, 10, 64}));
    EXPECT_TRUE(identical(ordered, scrambled));
}

// The weights read straight from the file are exactly those the parser reads.
TEST(GraphLoading, WeightsReadFromTheFileMatchTheParsedOnes) {
    const auto path = modelFixture("StackedBlocks.mlmodelc") / "model.onnx";
    EXPECT_TRUE(identical(run(*Graph::loadFile(path)), run(*Graph::loadBytes(platform::readFileContents(path)))));
}

// Tensor fields in an unusual order are read as the format defines them (the
// last of a repeated field wins), and sizes that do not fit the shape or the
// file are refused before anything is sized from them.
TEST(GraphLoading, UnusualOrLyingWeightFieldsLoadCorrectlyOrAreRefused) {
    const std::string dims = numberField(1, 2), type = numberField(2, 1), name = bytesField(8, "w");
    const std::string raw = bytesField(9, floatBytes({10, 20}));
    struct Case {
        const char* what;
        std::string weight;
        std::vector<float> sums;  // empty when refused
        const char* mention;
    };
    const std::vector<Case> cases = {
        {"usual order", dims + type + name + raw, {11, 22}, ""},
        {"data before its type and shape", raw + name + type + dims, {11, 22}, ""},
        {"data given twice", dims + type + name + bytesField(9, floatBytes({5, 6})) + raw, {11, 22}, ""},
        {"data short of its shape", dims + type + name + bytesField(9, floatBytes({10})), {}, "bytes of data"},
        {"data longer than the file",
         dims + type + name + varint((9 << 3) | 2) + varint(uint64_t(1) << 40),
         {},
         "not a readable graph"},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        const auto path = folder / "model.onnx";
        platform::writeFileAtomically(additionModel(c.weight), path);
        try {
            auto graph = Graph::loadFile(path);
            auto context = graph->makeContext();
            Tensor& x = context->input(0);
            x.resize(ElementType::Float32, {2});
            x.data<float>()[0] = 1;
            x.data<float>()[1] = 2;
            graph->run(*context);
            const Tensor& y = context->output(0);
            ASSERT_FALSE(c.sums.empty()) << c.what << " loaded";
            ASSERT_EQ(y.count(), 2) << c.what;
            EXPECT_EQ(y.data<float>()[0], c.sums[0]) << c.what;
            EXPECT_EQ(y.data<float>()[1], c.sums[1]) << c.what;
        } catch (const onnxgraph::GraphError& error) {
            EXPECT_TRUE(c.sums.empty()) << c.what << ": " << error.what();
            EXPECT_EQ(error.kind(), onnxgraph::GraphError::Kind::invalidModel) << c.what;
            EXPECT_NE(std::string(error.what()).find(c.mention), std::string::npos) << c.what << ": " << error.what();
        }
    }
}
