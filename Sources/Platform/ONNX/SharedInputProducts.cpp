// Products of one input with several constant matrices, as attention
// computes its queries, keys and values from one normalised input: merged at
// load into one node that copies the input into tiles once and shares the
// panels of every matrix out to the threads in one loop, instead of a copy
// and a loop per product.
#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/NormalizedRows.h"
#include "Platform/ONNX/Detail/PackedProduct.h"

#include <map>
#include <utility>

namespace onnxgraph {

void fuseSharedInputProducts(GraphEdit& edit) {
    // By input and depth, in the order the first product of each comes.
    std::map<std::pair<std::string, int64_t>, std::vector<int>> groups;
    std::vector<std::pair<std::string, int64_t>> order;
    for (int n = 0; n < edit.nodeCount(); ++n) {
        if (edit.taken(n)) continue;
        const auto& node = edit.node(n);
        if (node.op_type() != "MatMul" || !(node.domain().empty() || node.domain() == "ai.onnx") ||
            node.input_size() != 2 || node.output_size() != 1 || node.input(0).empty())
            continue;
        const auto* weights = edit.constant(node.input(1));
        if (!weights || weights->data_type() != onnx::TensorProto::FLOAT || weights->dims_size() != 2 ||
            weights->dims(0) <= 0 || weights->dims(1) <= 0)
            continue;
        auto key = std::make_pair(node.input(0), weights->dims(0));
        auto& group = groups[key];
        if (group.empty()) order.push_back(key);
        group.push_back(n);
    }
    for (const auto& key : order) {
        const std::vector<int>& group = groups[key];
        if (group.size() < 2) continue;
        onnx::NodeProto merged;
        merged.set_op_type(sharedInputProductsOperator);
        merged.set_name(edit.node(group.front()).name());
        merged.add_input(key.first);
        for (int n : group) {
            merged.add_input(edit.node(n).input(1));
            merged.add_output(edit.node(n).output(0));
        }
        // The input and the weights are there before the first product.
        edit.mergeAtFirst(group, std::move(merged));
    }
}

namespace {

// With a merged layer normalisation (attribute norm_epsilon), its scale and
// bias follow the matrices and the input is normalised on its way in.
KernelFunction makeSharedInputProducts(const NodeInfo& info) {
    const bool normalized = info.attributes.has("norm_epsilon");
    const size_t given = info.inputPresent.empty() ? 0 : info.inputPresent.size() - 1;
    const size_t count = normalized ? info.outputCount : given;
    if (count == 0 || info.outputCount != count || given != count + (normalized ? 2 : 0))
        info.fail("needs an input and one output for each matrix");
    std::vector<std::shared_ptr<const PackedMatrix>> weights;
    for (size_t i = 1; i <= count; ++i) {
        auto packed = packConstantInput(info, i, PackedMatrix::Side::right);
        if (!packed || (!weights.empty() && packed->rows() != weights.front()->rows()))
            info.fail("input " + std::to_string(i) + " is not a float32 constant matrix as deep as the others");
        weights.push_back(std::move(packed));
    }
    auto normalization = std::make_shared<const RowNormalization>(RowNormalization::fromNode(info, count + 1));
    if (normalized && normalization->width() != weights.front()->rows())
        info.fail("the merged normalisation is not as wide as the matrices are deep");
    return [weights, normalization](KernelContext& c) {
        const Tensor& a = c.input(0);
        const int64_t depth = weights.front()->rows();
        if (a.type() != ElementType::Float32) kernelFailure("expected float32, got " + elementTypeName(a.type()));
        if (a.rank() == 0 || a.shape().back() != depth)
            kernelFailure("input " + describeShape(a.shape()) + " does not fit matrices of " + std::to_string(depth) +
                          " rows");
        std::vector<SharedInputProduct> products;
        products.reserve(weights.size());
        for (size_t i = 0; i < weights.size(); ++i) {
            Shape shape = a.shape();
            shape.back() = weights[i]->columns();
            Tensor& y = c.output(i);
            y.resize(ElementType::Float32, shape);
            products.push_back({weights[i].get(), y.data<float>(), weights[i]->columns()});
        }
        if (!normalization->present()) {
            packedSharedInputProducts(a.count() / depth, a.data<float>(), depth, products.data(), products.size());
            return;
        }
        const RowNormalization::Rows rows{normalization.get(), a.data<float>()};
        const RowSource source = normalization->source(rows);
        packedSharedInputProducts(a.count() / depth, nullptr, depth, products.data(), products.size(), &source);
    };
}

}  // namespace

void registerSharedInputProductsKernel(KernelRegistry& r) {
    r[sharedInputProductsOperator] = {makeSharedInputProducts};
}

}  // namespace onnxgraph
