// The conformer block with integer weights, in the three forms quantized
// bundles come in: its products run on the 8-bit kernel, agree with the same
// graph run node by node (whose products use the dequantized weights as
// floats), stay close to the float block, and hold their weights as codes.
#include "ModelFixtures.h"
#include "Platform/Files/FileContents.h"
#include "Platform/ONNX/Graph.h"
#include "Support/SanitizerBuild.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

using namespace lorvane::testing;
using onnxgraph::Graph;
using onnxgraph::GraphLoadOptions;

namespace {

std::vector<float> blockOutput(const std::string& bundle, bool fuse, size_t threads) {
    GraphLoadOptions options;
    options.fuseNodes = fuse;
    return outputOnRandomFrames(*Graph::loadFile(modelFixture(bundle) / "model.onnx", options), 6, threads);
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return dot / std::sqrt(aa * bb);
}

}  // namespace

// The block's output is layer-normalized: values of about unit size.
// Activations quantized per row to 8 bits add an error of about 1/255 of
// each row's range to every product, which the block's seven products and
// its residual paths carry to the output: the merged graph stays within a
// cosine of 0.9999 of the node-by-node run and within 0.999 of the float
// block (4-bit weights: 0.99).
TEST(QuantizedBlock, EveryFormAgreesWithItsPlainGraphAndTheFloatBlock) {
    const std::vector<float> reference = blockOutput("ConformerBlock.mlmodelc", true, 4);
    struct Case {
        const char* bundle;
        double towardsPlain, towardsFloat;
    };
    for (const Case& c :
         {Case{"ConformerBlockInt8.mlmodelc", 0.9999, 0.999}, Case{"ConformerBlockInt8Dynamic.mlmodelc", 0.9999, 0.999},
          Case{"ConformerBlockInt4.mlmodelc", 0.9999, 0.99}}) {
        SCOPED_TRACE(c.bundle);
        const std::vector<float> plain = blockOutput(c.bundle, false, 4);
        for (size_t threads : {1u, 4u}) {
            const std::vector<float> merged = blockOutput(c.bundle, true, threads);
            const double towardsPlain = cosine(merged, plain), towardsFloat = cosine(merged, reference);
            std::printf(
                "%s on %zu threads: cosine %.6f to the plain graph (largest difference %.4f), %.6f to the "
                "float block\n",
                c.bundle, threads, towardsPlain, largestDifference(merged, plain), towardsFloat);
            EXPECT_GE(towardsPlain, c.towardsPlain);
            EXPECT_GE(towardsFloat, c.towardsFloat);
        }
    }
}

// Codes are what stays of the weights: an 8-bit block holds about a quarter
// of the float block's weight bytes once loaded, a 4-bit one (blocks of 32
// codes, each with a float scale and a 32-bit code sum) under a fifth. Measured as the float
// block's load-memory test measures, in one process, one after the other.
TEST(QuantizedBlock, WeightsStayAsCodesAfterLoading) {
    if (lorvane::testing::sanitizerBuild) GTEST_SKIP() << "a sanitizer keeps freed memory resident";
    auto held = [](const std::string& bundle) {
        malloc_trim(0);  // what the graphs before freed goes back to the system first
        const double before = residentBytes("VmRSS");
        auto graph = Graph::loadFile(modelFixture(bundle) / "model.onnx");
        malloc_trim(0);  // and so does what loading used for a while
        return residentBytes("VmRSS") - before;
    };
    const double floats = held("ConformerBlock.mlmodelc");
    const double int8 = held("ConformerBlockInt8.mlmodelc");
    const double dynamic = held("ConformerBlockInt8Dynamic.mlmodelc");
    const double int4 = held("ConformerBlockInt4.mlmodelc");
    std::printf(
        "held after loading: float %.1f MiB, int8 %.1f MiB (%.3f), dynamic int8 %.1f MiB (%.3f), int4 %.1f MiB "
        "(%.3f)\n",
        floats / 1048576, int8 / 1048576, int8 / floats, dynamic / 1048576, dynamic / floats, int4 / 1048576,
        int4 / floats);
    EXPECT_GT(floats, 80.0 * 1048576) << "the float weights are not resident: the measure is off";
    EXPECT_LT(int8, 0.3 * floats);
    EXPECT_LT(dynamic, 0.3 * floats);
    EXPECT_LT(int4, 0.2 * floats);
}

// Each product of the dynamic form (DynamicQuantizeLinear, MatMulInteger or
// ConvInteger, Cast and the two Muls by the scales; a convolution's Reshape
// of its scale is folded at load) merges into one node with what follows it, as the float
// block's products do, and gives the same sums and scales as the nodes.
TEST(QuantizedBlock, DynamicProductsMergeIntoOneNodeEach) {
    const auto path = modelFixture("ConformerBlockInt8Dynamic.mlmodelc") / "model.onnx";
    const auto floats = Graph::loadFile(modelFixture("ConformerBlock.mlmodelc") / "model.onnx");
    GraphLoadOptions plainOptions;
    plainOptions.fuseNodes = false;
    EXPECT_EQ(Graph::loadFile(path, plainOptions)->nodeCount(), 46u + 10 * 4);
    // As many as the float block's, whose query, key and value products
    // also share one node and whose three layer normalisations before
    // products go into them; here the two before the feed-forward products
    // go into them too.
    EXPECT_EQ(Graph::loadFile(path)->nodeCount(), floats->nodeCount() + 2 + 1);
    const std::vector<float> plain = blockOutput("ConformerBlockInt8Dynamic.mlmodelc", false, 4);
    for (size_t threads : {1u, 4u})
        EXPECT_LE(largestDifference(blockOutput("ConformerBlockInt8Dynamic.mlmodelc", true, threads), plain), 1e-4);
}
