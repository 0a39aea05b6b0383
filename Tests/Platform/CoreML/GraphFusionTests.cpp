#include "ModelFixtures.h"
#include "Platform/ONNX/Graph.h"

#include <cmath>

using namespace lorvane::testing;
using onnxgraph::ElementType;
using onnxgraph::Graph;
using onnxgraph::Shape;

namespace {

std::filesystem::path fusionCase(const std::string& name) { return modelFixture("Fusion") / (name + ".onnx"); }

std::shared_ptr<const Graph> loadGraphFusedOrNot(const std::filesystem::path& path, bool fuse) {
    onnxgraph::GraphLoadOptions options;
    options.fuseNodes = fuse;
    return Graph::loadFile(path, options);
}

// Fills the inputs with the same values for both graphs and runs them; the
// largest difference between their outputs, or infinity when shapes differ.
float largestOutputDifference(const Graph& fused, const Graph& plain, const std::vector<Shape>& shapes,
                              size_t threads) {
    auto a = fused.makeContext();
    auto b = plain.makeContext();
    for (size_t i = 0; i < shapes.size(); ++i) {
        for (auto* context : {a.get(), b.get()}) {
            std::vector<float> values(static_cast<size_t>(onnxgraph::elementCount(shapes[i])));
            for (size_t e = 0; e < values.size(); ++e)
                values[e] = static_cast<float>(
                                (static_cast<int64_t>(e) * 7919 + static_cast<int64_t>(i) * 104729) % 2001 - 1000) /
                            400.0f;
            onnxgraph::Tensor& x = context->input(i);
            x.resize(fused.inputs()[i].type, shapes[i]);
            onnxgraph::convertElements(values.data(), ElementType::Float32, x.raw(), x.type(), x.count());
        }
    }
    fused.run(*a, threads);
    plain.run(*b, threads);
    float largest = 0;
    for (size_t o = 0; o < fused.outputs().size(); ++o) {
        const auto& x = a->output(o);
        const auto& y = b->output(o);
        if (x.shape() != y.shape() || x.type() != y.type()) return INFINITY;
        std::vector<float> p(static_cast<size_t>(x.count())), q(p.size());
        onnxgraph::convertElements(x.raw(), x.type(), p.data(), ElementType::Float32, x.count());
        onnxgraph::convertElements(y.raw(), y.type(), q.data(), ElementType::Float32, y.count());
        for (size_t e = 0; e < p.size(); ++e) largest = std::max(largest, std::fabs(p[e] - q[e]));
    }
    return largest;
}

struct FusionCase {
    const char* name;
    size_t plainNodes;
    size_t fusedNodes;
    std::vector<std::vector<Shape>> runs;  // input shapes of each run
};

// Each case's graph has its node counts with and without fusion, and on 1
// and 4 threads the fused graph's outputs lie within `tolerance` of the
// plain one's on every run (0: the same bits).
void expectFusedAsPlain(const std::vector<FusionCase>& cases, float tolerance) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fused = loadGraphFusedOrNot(fusionCase(c.name), true);
        auto plain = loadGraphFusedOrNot(fusionCase(c.name), false);
        EXPECT_EQ(plain->nodeCount(), c.plainNodes);
        EXPECT_EQ(fused->nodeCount(), c.fusedNodes);
        for (const auto& shapes : c.runs)
            for (size_t threads : {1, 4})
                EXPECT_LE(largestOutputDifference(*fused, *plain, shapes, threads), tolerance);
    }
}

}  // namespace

// Each chain, merged or left apart as its graph allows, computes what the
// plain graph computes, also for shapes the merge did not plan for.
TEST(GraphFusion, MergedChainsComputeWhatThePlainGraphComputes) {
    const std::vector<FusionCase> cases = {
        // No rows: the original nodes run, with the packed weights restored.
        {"bias_relu", 3, 1, {{{3, 5}}, {{1, 5}}, {{0, 5}}}},
        {"bias_first_sigmoid", 3, 1, {{{2, 3, 5}}}},
        {"tanh", 2, 1, {{{4, 5}}}},
        {"conv_relu", 2, 1, {{{1, 3, 4}}, {{2, 3, 9}}}},
        {"conv_swish", 3, 1, {{{1, 3, 5}, {4, 3, 2}}}},
        // A batch normalisation between a convolution and its activation, the
        // depthwise one applied block by block as its split loop ends.
        {"depthwise_norm_swish", 4, 1, {{{1, 64, 2000}}, {{1, 64, 5}}}},
        // A gated linear unit made row by row inside the depthwise
        // convolution reading it: split over threads, a batch, one position;
        // a plain convolution that strides, the gate the first half.
        {"glu_depthwise", 7, 1, {{{1, 128, 2000}}, {{2, 128, 7}}, {{1, 128, 1}}}},
        {"glu_depthwise_plain", 4, 1, {{{1, 10, 37}}, {{3, 10, 4}}}},
        {"conv_norm", 2, 1, {{{1, 3, 4}}, {{2, 3, 9}}}},
        // The residual of the output's shape added as each tile is stored,
        // split over threads or not; one that broadcasts by the Add.
        {"conv_norm_residual_relu",
         4,
         1,
         {{{2, 3, 5, 19}, {2, 4, 5, 19}}, {{1, 3, 40, 70}, {1, 4, 40, 70}}, {{1, 3, 5, 6}, {1, 4, 1, 1}}}},
        // A gated linear unit reading the halves of one Split where they lie:
        // blocks of either half over a batch, one position, runs of the last
        // axis split over threads; half precision and parts of two sizes run
        // the original nodes.
        {"glu_halves", 3, 1, {{{2, 6, 5}}, {{1, 6, 1}}, {{1, 6, 20000}}}},
        {"glu_halves_gate_first", 3, 1, {{{3, 8}}, {{9000, 8}}, {{0, 8}}}},
        {"glu_halves_half_precision", 3, 1, {{{2, 6, 7}}}},
        {"glu_unequal_parts", 3, 1, {{{2, 4, 5}}}},
        // The transposed residual: bands of rows over threads (long bands,
        // short ones with a short last one), a batch, a broadcast residual
        // (the original nodes), no rows.
        {"transposed_add",
         2,
         1,
         {{{1, 600, 64}, {1, 64, 600}},
          {{1, 101, 33}, {1, 33, 101}},
          {{3, 5, 7}, {3, 7, 5}},
          {{1, 1, 64}, {2, 64, 9}},
          {{1, 0, 4}, {1, 4, 0}}}},
        {"transposed_add_first", 2, 1, {{{70, 3}, {3, 70}}, {{1, 1}, {1, 1}}}},
        // Normalised rows written transposed: long and short bands over
        // threads, a batch, no rows.
        {"norm_transpose", 2, 1, {{{1, 600, 64}}, {{1, 101, 64}}, {{2, 5, 64}}, {{1, 0, 64}}}},
        // The magnitude of two parts: one shape (odd sizes, no rows), parts
        // that broadcast (the original nodes); the halves of one input along
        // its channels over positions and a batch, and channels that do not
        // halve (the original nodes, the second part broadcasting).
        {"magnitude", 4, 1, {{{3, 5}, {3, 5}}, {{37, 5}, {37, 5}}, {{3, 5}, {1, 5}}, {{0, 5}, {0, 5}}}},
        {"magnitude_mul", 4, 1, {{{7, 5}, {7, 5}}}},
        {"magnitude_cube", 4, 1, {{{3, 5}, {3, 5}}}},
        {"magnitude_square_out", 4, 4, {{{3, 5}, {3, 5}}}},
        {"magnitude_halves", 6, 1, {{{1, 6, 5}}, {{2, 6, 7}}, {{1, 6, 1}}, {{1, 4, 3}}, {{0, 6, 2}}}},
        {"bias_swish", 4, 1, {{{3, 5}}}},
        {"swish_gate_first", 4, 1, {{{3, 5}}}},
        {"gemm_bias_relu", 2, 1, {{{3, 5}}}},
        {"gemm_add_swish", 4, 1, {{{5, 3}}}},
        {"swish", 4, 2, {{{3, 5}}}},
        {"gated", 4, 2, {{{3, 5}, {3, 5}}, {{3, 5}, {1, 5}}}},
        // Other element types take the original kernels.
        {"swish_double", 2, 1, {{{3, 5}}}},
        {"half_product", 3, 1, {{{3, 5}, {7, 5}}}},
        // Attention's heads in one node: long enough to be split over
        // threads and into bands of queries, queries and keys of other
        // lengths, no queries, and a batch that broadcasts (the original
        // nodes run).
        {"attention",
         8,
         1,
         {{{6, 3, 4}, {6, 3, 4}, {6, 3, 4}},
          {{1, 3, 4}, {1, 3, 4}, {1, 3, 4}},
          {{188, 3, 4}, {188, 3, 4}, {188, 3, 4}},
          {{7, 3, 4}, {5, 3, 4}, {5, 3, 4}},
          {{0, 3, 4}, {6, 3, 4}, {6, 3, 4}}}},
        // Queries lying across their rows, in bands as above.
        {"attention_queries_across",
         7,
         1,
         {{{3, 4, 188}, {188, 3, 4}, {188, 3, 4}}, {{3, 4, 6}, {6, 3, 4}, {6, 3, 4}}}},
        {"attention_batch",
         7,
         1,
         {{{1, 6, 3, 4}, {1, 6, 3, 4}, {1, 6, 3, 4}},
          {{2, 100, 3, 4}, {2, 100, 3, 4}, {2, 100, 3, 4}},
          {{1, 6, 3, 4}, {2, 6, 3, 4}, {2, 6, 3, 4}}}},
        {"swapped_operand", 2, 1, {{{2, 3, 4}, {2, 6, 4}}}},
        // The bias matches b [5, 7]; with b [5, 1] it broadcasts to [3, 7].
        {"runtime_weights", 3, 1, {{{3, 5}, {5, 7}}, {{3, 5}, {5, 1}}}},
        {"branch", 1, 1, {{{3, 5}, {}}}},
        // A residual of the result's shape is added in the product; one that
        // broadcasts (or a computed one of another shape) by the original Add.
        {"scaled_residual", 3, 1, {{{3, 5}, {3, 7}}, {{3, 5}, {1, 7}}, {{3, 5}, {2, 3, 7}}, {{0, 5}, {0, 7}}}},
        {"computed_bias", 3, 2, {{{3, 5}, {7}}}},
        // Products of one input: rows, none, a vector, a batch of rows.
        {"shared_input", 5, 3, {{{3, 5}}, {{0, 5}}, {{5}}, {{2, 3, 5}}}},
        {"shared_input_wide", 3, 1, {{{300, 64}}, {{13, 64}}, {{2, 64}}}},
        // Where a transposed operand is also the residual, the transpose stays.
        {"shared_transpose", 3, 2, {{{3, 2, 3}, {2, 3, 3}}}},
        // A layer normalisation inside the product, its rows made where the
        // product copies them: by panels, by rows, a few rows, none, a batch.
        {"norm_product", 5, 1, {{{60, 64}}, {{300, 64}}, {{2, 64}}, {{0, 64}}, {{3, 40, 64}}}},
        {"norm_shared_input", 4, 1, {{{300, 64}}, {{40, 64}}, {{2, 64}}, {{0, 64}}}},
        // An LSTM cell's nodes: one row, a batch of rows, none; in a branch,
        // against the outer graph's weights (taken or not).
        {"lstm_cell", 14, 2, {{{1, 5}, {1, 6}, {1, 6}}, {{3, 5}, {3, 6}, {3, 6}}, {{0, 5}, {0, 6}, {0, 6}}}},
        {"lstm_cell_branch", 1, 1, {{{1, 5}, {1, 6}, {1, 6}, {}}, {{3, 5}, {3, 6}, {3, 6}, {}}}},
        // Chains that must stay apart (where some of one merges, the comment says what).
        {"shared_product", 4, 4, {{{3, 5}}}},
        {"output_intermediate", 3, 2, {{{3, 5}}}},  // product and bias only
        {"branch_reads_product", 4, 4, {{{3, 5}, {}}}},
        {"matrix_bias", 2, 2, {{{4, 5}}}},
        {"vector_factor", 2, 2, {{{3, 5}}}},
        // (a product keeps a gate of another value out; the Sigmoid and Mul merge on their own)
        {"other_gate", 4, 3, {{{3, 5}}}},
        {"gate_of_other", 3, 2, {{{3, 5}}}},
        {"columns_moved", 2, 2, {{{3, 7}}}},
        {"norm_read_twice", 3, 2, {{{60, 64}}}},  // the product takes the Add
        {"attention_weights_out", 8, 3, {{{6, 3, 4}, {6, 3, 4}, {6, 3, 4}}}},
        // Dynamically quantized products, also with no rows.
        {"dynamic_bias_relu", 7, 1, {{{3, 5}}, {{0, 5}}}},
        // The first product takes the Add of both as its residual.
        {"dynamic_shared_input", 10, 2, {{{2, 3, 5}}, {{2, 1, 5}}}},
        {"dynamic_scaled_residual", 7, 1, {{{3, 5}, {3, 7}}, {{3, 5}, {1, 7}}, {{0, 5}, {0, 7}}}},
        {"dynamic_other_factor", 4, 4, {{{3, 5}}}},
    };
    expectFusedAsPlain(cases, 1e-5f);
}

// An integer convolution requantized as one node gives the unmerged steps'
// codes, scale and zero point to the bit: bands of positions over threads,
// a batch, sums past what float holds exactly. Chains that differ stay
// apart.
TEST(GraphFusion, RequantizedConvolutionGivesTheCodesOfTheSteps) {
    const std::vector<FusionCase> cases = {
        {"requantized_conv", 8, 3, {{{1, 1, 301, 64}}, {{2, 1, 9, 7}}, {{1, 1, 1, 1}}}},
        {"requantized_conv_deep", 6, 2, {{{1, 32, 50}}, {{3, 32, 700}}}},
        {"requantized_conv_row_bias", 7, 3, {{{1, 1, 9, 9}}, {{2, 1, 10, 10}}}},
        {"requantized_conv_pointwise", 8, 8, {{{1, 3, 5, 7}}}},
        {"requantized_conv_float_out", 8, 8, {{{1, 1, 21, 8}}}},
        {"requantized_conv_column_factor", 7, 7, {{{1, 1, 9, 9}}}},
    };
    expectFusedAsPlain(cases, 0.0f);
}

TEST(GraphFusion, FilesCannotNameTheMergedNodeKinds) {
    for (bool fuse : {true, false}) {
        try {
            loadGraphFusedOrNot(fusionCase("internal_operator"), fuse);
            ADD_FAILURE() << "loaded";
        } catch (const onnxgraph::GraphError& error) {
            EXPECT_EQ(error.kind(), onnxgraph::GraphError::Kind::unsupportedOperator);
            EXPECT_NE(std::string(error.what()).find("onnxgraph.Swish"), std::string::npos) << error.what();
        }
    }
}

// The block's products take their activation and its attention reads the
// heads in place; the result stays that of the plain graph.
TEST(GraphFusion, ConformerBlockKeepsItsResult) {
    const auto path = modelFixture("ConformerBlock.mlmodelc") / "model.onnx";
    auto fused = loadGraphFusedOrNot(path, true);
    auto plain = loadGraphFusedOrNot(path, false);
    // Two feed-forward swishes (2 nodes each), the attention's four
    // transposes, the batch normalisation and swish after the depthwise
    // convolution (3 nodes), the halving of both feed-forward outputs and the
    // scaling of the attention's scores, and the residual additions after both feed-forward halves and the attention;
    // the query, key and value products become one node, the Split, gate and
    // Mul of the convolution's gated linear unit one, the layer
    // normalisations before both feed-forward halves and the attention go
    // into their products, the attention's scores, softmax and weighted
    // values become one node, and the convolution module's transposes go
    // into the layer normalisation before it and the residual addition after
    // it, and its gated linear unit into the depthwise convolution.
    EXPECT_EQ(plain->nodeCount(), 46u);
    EXPECT_EQ(fused->nodeCount(), 46u - 29u);
    EXPECT_LE(largestOutputDifference(*fused, *plain, {{1, 188, 1024}}, 4), 1e-5f);
}
