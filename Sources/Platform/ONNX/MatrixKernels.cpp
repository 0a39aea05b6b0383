// Matrix products: against constant weights packed at load, otherwise
// through the general product.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>

namespace onnxgraph {

namespace {

// Reports through kernelFailure, with `what` naming the input, when the tensor is not float32.
void requireFloat(const Tensor& t, const char* what) {
    if (t.type() != ElementType::Float32)
        kernelFailure(std::string(what) + " must be float32, not " + elementTypeName(t.type()));
}

void matMulFloat(const Tensor& a, const Tensor& b, Tensor& out) {
    requireFloat(a, "MatMul input A");
    requireFloat(b, "MatMul input B");
    // productShapes yields the sizes of an m×k by k×n product, each input's batch dimensions and
    // their broadcast batch shape.
    const ProductShapes shapes = productShapes(a.shape(), b.shape(), "MatMul");
    const int64_t m = shapes.m, k = shapes.k, n = shapes.n;
    const Shape &aBatch = shapes.aBatch, &bBatch = shapes.bBatch, &batch = shapes.batch, &outShape = shapes.output;
    out.resize(ElementType::Float32, outShape);
    // An empty output needs no reads of the inputs.
    if (out.count() == 0) return;
    const float* pa = a.data<float>();
    const float* pb = b.data<float>();
    float* pr = out.data<float>();
    // With an empty inner dimension each output element is an empty sum, so the result is all
    // zeros.
    if (k == 0) {
        std::fill(pr, pr + out.count(), 0.0f);
        return;
    }
    // When B is a single matrix and A already has the full batch shape, A's matrices lie end to
    // end as one (batches·m)×k matrix. For example, A [4,3,5,8] times B [8,6] becomes one 60×8 by
    // 8×6 product.
    if (elementCount(bBatch) == 1 && aBatch == batch) {  // one weight matrix: a single tall product
        const int64_t rows = elementCount(aBatch) * m;
        matrixProduct(false, false, rows, n, k, 1.0f, pa, k, pb, n, 0.0f, pr, n);
        return;
    }
    // Per batch dimension, the step in whole matrices that A and B take; these map each output
    // batch to the matrices it reads.
    std::array<Shape, 2> strides{broadcastStrides(aBatch, batch), broadcastStrides(bBatch, batch)};
    // The grain below is 2^18 divided by one product's multiply-adds, at least 1. With m = n = k =
    // 16 that is 4096 multiply-adds, so the grain is 64 batches.
    const int64_t batches = elementCount(batch);
    // Products of several batches run side by side, each on one thread.
    parallelRange(batches, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(m * n * k, 1)),
                  [&](int64_t first, int64_t last) {
                      for (int64_t i = first; i < last; ++i) {
                          int64_t offA = 0, offB = 0, rest = i;
                          // Batch index i is split into per-dimension indices from the last
                          // dimension backwards, as in row-major order; batch shape [2,3] with i =
                          // 4 gives indices 1 and 1.
                          for (size_t d = batch.size(); d-- > 0;) {
                              int64_t id = rest % batch[d];
                              rest /= batch[d];
                              offA += id * strides[0][d];
                              offB += id * strides[1][d];
                          }
                          // offA and offB count matrices, so they scale by the m·k and k·n
                          // elements of one matrix; output batch i starts densely at i·m·n.
                          matrixProduct(false, false, m, n, k, 1.0f, pa + offA * m * k, k, pb + offB * k * n, n, 0.0f,
                                        pr + i * m * n, n);
                      }
                  });
}

// 16-bit floats compute in float32 and round once at the end.
void matMul(KernelContext& c) {
    const Tensor& a = c.input(0);
    const Tensor& b = c.input(1);
    // Only two inputs of the same 16-bit type are widened. Anything else goes to matMulFloat,
    // which accepts float32 alone.
    if (!isHalfType(a.type()) || a.type() != b.type()) {
        matMulFloat(a, b, c.output(0));
        return;
    }
    Tensor wideA, wideB, result;
    asFloat(a, wideA);
    asFloat(b, wideB);
    matMulFloat(wideA, wideB, result);
    Tensor& out = c.output(0);
    out.resize(a.type(), result.shape());
    // The float32 result is narrowed back to the inputs' type in a single conversion.
    convertElements(result.raw(), ElementType::Float32, out.raw(), a.type(), result.count());
}

// A float32 A (any batch dimensions) times a packed constant matrix: one tall
// product over all rows of A.
void matMulPacked(const Tensor& a, const Tensor& b, const PackedMatrix& weights, Tensor& out) {
    requireFloat(a, "MatMul input A");
    if (a.rank() == 0) kernelFailure("MatMul inputs must have at least one dimension");
    // The packed matrix is k×n, and A's last dimension must equal its row count.
    const int64_t k = weights.rows(), n = weights.columns();
    if (a.shape().back() != k)
        kernelFailure("MatMul shapes " + describeShape(a.shape()) + " and " + describeShape(b.shape()) +
                      " do not match");
    // The output keeps A's leading dimensions and replaces the last with n, so a one-dimensional A
    // of length k gives a vector of n.
    Shape outShape = a.shape();
    outShape.back() = n;
    out.resize(ElementType::Float32, outShape);
    if (out.count() == 0) return;
    // All of A's rows are contiguous, so a.count() / k of them go through in one call.
    packedProduct(a.count() / k, a.data<float>(), k, weights, out.data<float>(), n);
}

// A packed constant matrix times a float32 B (any batch dimensions): one
// product per matrix of B, each read in place.
void matMulPackedLeft(const Tensor& a, const Tensor& b, const PackedMatrix& weights, Tensor& out) {
    requireFloat(b, "MatMul input B");
    if (b.rank() == 0) kernelFailure("MatMul inputs must have at least one dimension");
    const int64_t m = weights.rows(), k = weights.columns();
    // A one-dimensional B is a k-long column with n = 1, and its output is a vector of m.
    const bool vectorB = b.rank() == 1;
    const int64_t n = vectorB ? 1 : b.shape().back();
    // The checked dimension is B's row count: the last dimension for a vector, the next-to-last
    // otherwise.
    if (b.shape()[b.rank() - (vectorB ? 1 : 2)] != k)
        kernelFailure("MatMul shapes " + describeShape(a.shape()) + " and " + describeShape(b.shape()) +
                      " do not match");
    Shape outShape = b.shape();
    if (vectorB)
        outShape.back() = m;
    else
        outShape[outShape.size() - 2] = m;
    out.resize(ElementType::Float32, outShape);
    if (out.count() == 0) return;
    // Each matrix of B holds k·n contiguous elements, and each output matrix holds m·n.
    const int64_t batches = b.count() / (k * n);
    for (int64_t i = 0; i < batches; ++i)
        packedLeftProduct(weights, n, b.data<float>() + i * k * n, n, out.data<float>() + i * m * n, n);
}

// Constant weights are packed at load: on the right (the usual layer), or
// on the left when only A is constant.
KernelFunction makeMatMul(const NodeInfo& info) {
    // Right-side packing is tried first, and a null result means input 1 was not packed. The
    // lambdas hold the shared pointer, so the packed matrix lives as long as the kernel.
    if (auto weights = packConstantInput(info, 1, PackedMatrix::Side::right))
        return [weights](KernelContext& c) { matMulPacked(c.input(0), c.input(1), *weights, c.output(0)); };
    const Tensor* left = info.constantInput(0);
    // Left packing needs a rank-2 constant A and a B that is not constant.
    if (left && left->rank() == 2 && !info.constantInput(1))
        if (auto weights = packConstantInput(info, 0, PackedMatrix::Side::left))
            return [weights](KernelContext& c) { matMulPackedLeft(c.input(0), c.input(1), *weights, c.output(0)); };
    // Neither side was packed, so the general kernel runs on every call.
    return matMul;
}

KernelFunction makeGemm(const NodeInfo& info) {
    // Missing attributes take Gemm's defaults: alpha and beta of 1, and no transposes.
    const float alpha = info.attributes.number("alpha", 1.0f);
    const float beta = info.attributes.number("beta", 1.0f);
    const bool transA = info.attributes.integer("transA", 0) != 0;
    const bool transB = info.attributes.integer("transB", 0) != 0;
    // A is read in place row by row, so only an untransposed A takes packed weights.
    std::shared_ptr<const PackedMatrix> weights;
    if (!transA) weights = packConstantInput(info, 1, PackedMatrix::Side::right, transB);
    return [=](KernelContext& c) {
        const Tensor& a = c.input(0);
        const Tensor& b = c.input(1);
        requireFloat(a, "Gemm input A");
        requireFloat(b, "Gemm input B");
        if (a.rank() != 2 || b.rank() != 2) kernelFailure("Gemm inputs must be matrices");
        // m and k are read from A's shape through transA, and kb and n from B's shape through
        // transB; transA with A [4,3] gives m = 3 and k = 4.
        const int64_t m = transA ? a.dim(1) : a.dim(0), k = transA ? a.dim(0) : a.dim(1);
        const int64_t kb = transB ? b.dim(1) : b.dim(0), n = transB ? b.dim(0) : b.dim(1);
        if (k != kb)
            kernelFailure("Gemm shapes " + describeShape(a.shape()) + " and " + describeShape(b.shape()) +
                          " do not match");
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, {m, n});
        float* pr = out.data<float>();
        // accumulate is the product's beta: 0 overwrites the output, and 1 adds onto what the bias
        // pass wrote.
        float accumulate = 0.0f;
        // The usual bias, one value per column, joins the product's output pass.
        ProductEpilogue epilogue;
        // The bias moves into the epilogue only with packed weights, beta of 1 and a per-column
        // shape [n] or [1,n].
        if (weights && c.hasInput(2) && beta == 1.0f) {
            const Tensor& bias = c.input(2);
            requireFloat(bias, "Gemm input C");
            if (bias.count() == n && (bias.shape() == Shape{n} || bias.shape() == Shape{1, n}))
                epilogue.columnBias = bias.data<float>();
        }
        // Any other bias is written first as beta·C broadcast to m×n, and the product then adds
        // onto it.
        if (c.hasInput(2) && beta != 0.0f && !epilogue.columnBias) {
            const Tensor& bias = c.input(2);
            requireFloat(bias, "Gemm input C");
            Shape target{m, n};
            // The bias must broadcast to exactly m×n; any other broadcast result is rejected.
            if (broadcastShapes(bias.shape(), target) != target)
                kernelFailure("Gemm bias does not broadcast to the output");
            std::array<Shape, 1> strides{broadcastStrides(bias.shape(), target)};
            const float* pc = bias.data<float>();
            forEachRun<1>(
                target, strides,
                [&](int64_t o, const std::array<int64_t, 1>& off, int64_t length, const std::array<int64_t, 1>& s) {
                    for (int64_t i = 0; i < length; ++i) pr[o + i] = beta * pc[off[0] + i * s[0]];
                });
            accumulate = 1.0f;
        }
        // An empty output leaves nothing more to compute.
        if (m == 0 || n == 0) return;
        // With k = 0 the product contributes nothing, so the output is zeros or the beta·C written
        // above.
        if (k == 0) {
            if (accumulate == 0.0f) std::fill(pr, pr + m * n, 0.0f);
            return;
        }
        // The packed path reads A untransposed. Otherwise matrixProduct gets each matrix's stored
        // row length, dim(1), as its leading dimension, whether or not that matrix is read
        // transposed.
        if (weights)
            packedProduct(m, a.data<float>(), k, *weights, pr, n, epilogue, alpha, accumulate);
        else
            matrixProduct(transA, transB, m, n, k, alpha, a.data<float>(), a.dim(1), b.data<float>(), b.dim(1),
                          accumulate, pr, n);
    };
}

}  // namespace

void registerMatrixKernels(KernelRegistry& r) {
    // Each entry maps an operator type to the factory that builds its kernel for a node.
    r["MatMul"] = {makeMatMul};
    r["Gemm"] = {makeGemm};
}

}  // namespace onnxgraph
