// Attention's heads in one split loop. A product of two computed operands,
// the softmax over the last axis that only it reads and the product of that
// softmax with a third computed operand merge at load into one node; each
// band of a head's queries (each index of the batch dimensions, cut into
// bands of rows) then runs its scores Q K^T, their softmax row by row and
// the weighted sum of the values one after another on one thread, the scores
// in a buffer of that thread's rather than a tensor of every head's, with
// one join for the three instead of one each. The head's keys and values are
// packed into panels there for the product kernel that runs the block's
// weights.
//
// Inputs: q, k, v and, when given, a float32 scalar constant the scores are
// multiplied by. Attributes perm_q and perm_k (the transposes the first
// product read its operands through), perm_v and perm_y (the second's B and
// result), each absent when none. Shapes the strided path does not take run
// the original nodes.
#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/StridedMatrix.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/VectorMath.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <onnx/onnx_pb.h>

namespace onnxgraph {

namespace {

bool isStandard(const onnx::NodeProto& node, const char* type) {
    return node.op_type() == type && (node.domain().empty() || node.domain() == "ai.onnx");
}

// Whether `node` is a merged product with no attribute but those named and
// no input past its operands but those at the positions in `optional`.
bool plainProduct(const onnx::NodeProto& node, std::initializer_list<const char*> attributes,
                  std::initializer_list<int> optional) {
    if (node.op_type() != fusedProductOperator || node.input_size() < 2 || node.output_size() != 1) return false;
    for (const auto& attribute : node.attribute())
        if (std::none_of(attributes.begin(), attributes.end(),
                         [&](const char* name) { return attribute.name() == name; }))
            return false;
    for (int i = 2; i < node.input_size(); ++i)
        if (!node.input(i).empty() && std::find(optional.begin(), optional.end(), i) == optional.end()) return false;
    return true;
}

// The one (node, position 0) reading `value`, or -1.
int firstInputReader(const GraphEdit& edit, const std::string& value) {
    const auto& readers = edit.freeReaders(value);
    if (readers.size() != 1 || readers.front().second != 0 || edit.taken(readers.front().first)) return -1;
    return readers.front().first;
}

void copyAttribute(const onnx::NodeProto& from, const char* name, onnx::NodeProto& to, const char* as) {
    if (const auto* attribute = findAttribute(from, name)) {
        auto* copy = to.add_attribute();
        *copy = *attribute;
        copy->set_name(as);
    }
}

struct HeadsForm {
    std::vector<int64_t> permQ, permK, permV, permY;
    float alpha = 1.0f;
};

// Queries of a head a piece of work takes at most: a whole number of the
// product kernel's tiles of rows on every instruction set.
constexpr int64_t queryBandRows = 72;

// Computes every head through strides when the operands fit (float32, one
// batch shape, no broadcasting); false (nothing computed) when they do not.
bool runHeads(const HeadsForm& form, KernelContext& c) {
    const Tensor &q = c.input(0), &k = c.input(1), &v = c.input(2);
    for (const Tensor* t : {&q, &k, &v})
        if (t->type() != ElementType::Float32) return false;
    Shape qd, qs, kd, ks, vd, vs;
    if (!permutedView(q.shape(), form.permQ, qd, qs) || !permutedView(k.shape(), form.permK, kd, ks) ||
        !permutedView(v.shape(), form.permV, vd, vs))
        return false;
    const size_t rank = qd.size();
    if (rank < 2 || kd.size() != rank || vd.size() != rank) return false;
    const size_t batchRank = rank - 2;
    for (size_t d = 0; d < batchRank; ++d)
        if (kd[d] != qd[d] || vd[d] != qd[d]) return false;
    const int64_t m = qd[rank - 2], depth = qd[rank - 1], n = kd[rank - 1], e = vd[rank - 1];
    if (kd[rank - 2] != depth || vd[rank - 2] != n || m == 0 || depth == 0 || n == 0 || e == 0) return false;
    Shape yShape(qd.begin(), qd.begin() + static_cast<std::ptrdiff_t>(batchRank));
    yShape.push_back(m);
    yShape.push_back(e);
    Shape outShape, unusedStrides;
    if (!permutedView(yShape, form.permY, outShape, unusedStrides)) return false;
    // Where each axis of the heads' result lies in the output.
    Shape ys = contiguousStrides(outShape);
    if (!form.permY.empty()) {
        Shape placed(ys.size());
        for (size_t d = 0; d < ys.size(); ++d) placed[static_cast<size_t>(form.permY[d])] = ys[d];
        ys = placed;
    }
    const auto lq = stridedMatrixLayout(m, depth, qs[rank - 2], qs[rank - 1]);
    const auto lk = stridedMatrixLayout(depth, n, ks[rank - 2], ks[rank - 1]);
    const auto lv = stridedMatrixLayout(n, e, vs[rank - 2], vs[rank - 1]);
    const auto ly = stridedMatrixLayout(m, e, ys[rank - 2], ys[rank - 1]);
    if (!lq || !lk || !lv || !ly || ly->transposed) return false;
    requireWorkingSpace(m * n, sizeof(float));
    Tensor& out = c.output(0);
    out.resize(ElementType::Float32, outShape);
    const float *pq = q.data<float>(), *pk = k.data<float>(), *pv = v.data<float>();
    float* py = out.data<float>();
    const int64_t heads = elementCount(Shape(qd.begin(), qd.begin() + static_cast<std::ptrdiff_t>(batchRank)));
    // Each head's queries go in bands, each band a piece of work of its own,
    // so a few heads still share out evenly over many threads and a thread
    // that runs slowly holds up the others by a band at most. The bands are
    // whole tiles of the product kernel, the same on every thread count: each
    // query's row is computed as it is without them.
    const int64_t bands = (m + queryBandRows - 1) / queryBandRows;
    const int64_t work = std::min(m, queryBandRows) * n * (depth + e);
    const int64_t queryStep = lq->transposed ? 1 : lq->ld;
    // The keys, then the values, of a head packed as the products' right
    // operands, side by side in a buffer of the thread's: a thread packs them
    // again only when its next band is of another head.
    const int64_t keyFloats = PackedMatrix::rightPackedFloats(depth, n);
    const int64_t panelFloats = keyFloats + PackedMatrix::rightPackedFloats(n, e);
    parallelRange(heads * bands, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(work, 1)),
                  [&](int64_t first, int64_t last) {
                      thread_local std::vector<float> scores, panels;
                      const int64_t bandScores = std::min(m, queryBandRows) * n;
                      if (scores.size() < static_cast<size_t>(bandScores)) scores.resize(static_cast<size_t>(bandScores));
                      if (panels.size() < static_cast<size_t>(panelFloats)) panels.resize(static_cast<size_t>(panelFloats));
                      std::optional<PackedMatrix> keys, values;
                      int64_t packedHead = -1;
                      for (int64_t item = first; item < last; ++item) {
                          const int64_t head = item / bands, top = item % bands * queryBandRows;
                          const int64_t rows = std::min(queryBandRows, m - top);
                          int64_t offQ = 0, offK = 0, offV = 0, offY = 0, rest = head;
                          for (size_t d = batchRank; d-- > 0;) {
                              const int64_t at = rest % qd[d];
                              rest /= qd[d];
                              offQ += at * qs[d];
                              offK += at * ks[d];
                              offV += at * vs[d];
                              offY += at * ys[d];
                          }
                          if (head != packedHead) {
                              if (!lq->transposed)
                                  keys = PackedMatrix::packRightInto(pk + offK, depth, n, ks[rank - 2], ks[rank - 1],
                                                                     panels.data());
                              values = PackedMatrix::packRightInto(pv + offV, n, e, vs[rank - 2], vs[rank - 1],
                                                                   panels.data() + keyFloats);
                              packedHead = head;
                          }
                          const float* queries = pq + offQ + top * queryStep;
                          if (lq->transposed)
                              matrixProduct(true, lk->transposed, rows, n, depth, form.alpha, queries, lq->ld,
                                            pk + offK, lk->ld, 0.0f, scores.data(), n);
                          else
                              packedProduct(rows, queries, lq->ld, *keys, scores.data(), n, {}, form.alpha);
                          for (int64_t row = 0; row < rows; ++row)
                              vectorSoftmax(scores.data() + row * n, scores.data() + row * n, n, false);
                          packedProduct(rows, scores.data(), n, *values, py + offY + top * ly->ld, ly->ld);
                      }
                  });
    return true;
}

// The original nodes, in order.
std::shared_ptr<KernelChain> unfusedChain(const NodeInfo& info, const HeadsForm& form) {
    auto chain = std::make_shared<KernelChain>();
    const auto transposed = [&](const std::vector<int64_t>& perm, int operand) {
        if (perm.empty()) return operand;
        Attributes transpose;
        transpose.values["perm"] = integersAttribute(perm);
        return KernelChain::resultOf(chain->add(info, "Transpose", std::move(transpose), {operand}));
    };
    const int q = transposed(form.permQ, 0), k = transposed(form.permK, 1);
    size_t step = chain->add(info, "MatMul", {}, {q, k});
    if (info.hasInput(3)) step = chain->add(info, "Mul", {}, {KernelChain::resultOf(step), 3});
    Attributes softmax;
    softmax.values["axis"] = integerAttribute(-1);
    step = chain->add(info, "Softmax", std::move(softmax), {KernelChain::resultOf(step)});
    const int v = transposed(form.permV, 2);
    step = chain->add(info, "MatMul", {}, {KernelChain::resultOf(step), v});
    transposed(form.permY, KernelChain::resultOf(step));
    return chain;
}

KernelFunction makeAttentionHeads(const NodeInfo& info) {
    if (info.outputCount != 1 || !info.hasInput(0) || !info.hasInput(1) || !info.hasInput(2))
        info.fail("needs q, k and v and one output");
    HeadsForm form;
    form.permQ = info.attributes.integers("perm_q");
    form.permK = info.attributes.integers("perm_k");
    form.permV = info.attributes.integers("perm_v");
    form.permY = info.attributes.integers("perm_y");
    if (info.hasInput(3)) {
        const Tensor* factor = info.constantInput(3);
        if (!factor || factor->type() != ElementType::Float32 || factor->rank() != 0)
            info.fail("the scores' factor is not a float32 scalar constant");
        form.alpha = factor->data<float>()[0];
    }
    auto unfused = unfusedChain(info, form);
    return [form, unfused](KernelContext& c) {
        if (!runHeads(form, c)) unfused->run(c);
    };
}

}  // namespace

void fuseAttentionHeads(GraphEdit& edit) {
    for (int n = 0; n < edit.nodeCount(); ++n) {
        const onnx::NodeProto& scores = edit.node(n);
        if (edit.taken(n) || !plainProduct(scores, {"perm_a", "perm_b"}, {5})) continue;
        if (edit.constant(scores.input(0)) || edit.constant(scores.input(1))) continue;
        const int s = firstInputReader(edit, scores.output(0));
        if (s < 0) continue;
        const onnx::NodeProto& softmax = edit.node(s);
        const auto* axis = findAttribute(softmax, "axis");
        if (!isStandard(softmax, "Softmax") || softmax.input_size() != 1 || softmax.output_size() != 1 || !axis ||
            axis->i() != -1)
            continue;
        const int p = firstInputReader(edit, softmax.output(0));
        if (p < 0) continue;
        const onnx::NodeProto& weighted = edit.node(p);
        if (!plainProduct(weighted, {"perm_b", "perm_y"}, {}) || edit.constant(weighted.input(1))) continue;
        onnx::NodeProto merged;
        merged.set_op_type(attentionHeadsOperator);
        merged.set_name(scores.name());
        merged.add_input(scores.input(0));
        merged.add_input(scores.input(1));
        merged.add_input(weighted.input(1));
        if (scores.input_size() > 5 && !scores.input(5).empty()) merged.add_input(scores.input(5));
        merged.add_output(weighted.output(0));
        copyAttribute(scores, "perm_a", merged, "perm_q");
        copyAttribute(scores, "perm_b", merged, "perm_k");
        copyAttribute(weighted, "perm_b", merged, "perm_v");
        copyAttribute(weighted, "perm_y", merged, "perm_y");
        edit.merge({n, s, p}, std::move(merged));
    }
}

void registerAttentionHeadsKernel(KernelRegistry& r) { r[attentionHeadsOperator] = {makeAttentionHeads}; }

}  // namespace onnxgraph
