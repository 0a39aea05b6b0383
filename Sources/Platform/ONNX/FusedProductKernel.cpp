// A matrix product merged at load with what surrounded it: transposes of its
// operands and of its result, read and written through strides instead of
// being copied; a bias per output column; an activation; a constant factor;
// a residual tensor added last. The bias, the activation and the residual
// run in the product's epilogue, on each block while it is in cache.
// Anything the strided path cannot take runs the original nodes.
//
// Attributes: perm_a, perm_b, perm_y (the absorbed transposes, absent when
// none); activation ("relu", "sigmoid", "tanh", "swish"); for a merged Gemm:
// gemm = 1, trans_a, trans_b, alpha, and gemm_bias = 1 when input 2 was the
// Gemm's own C (beta 1) rather than an added vector. With quantized_weights
// = 1, B is integer codes: input 3 its scale and input 4 its zero point, read
// through a DequantizeLinear (weights_axis, weights_block), or, with dynamic
// = 1, the constant factor and zero point of an integer product whose input
// was quantized as a whole. Input 5, when given, is a float32 scalar constant
// the product is multiplied by (before the bias); input 6 a tensor added to
// the result after the activation. Inputs 7 and 8, with attribute
// norm_epsilon, are the scale and bias of a layer normalisation over the last
// axis of A merged in (Detail/NormalizedRows.h): A is normalised block by
// block as the product copies it into tiles.
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/MatrixProduct.h"
#include "Platform/ONNX/Detail/NormalizedRows.h"
#include "Platform/ONNX/Detail/PackedProduct.h"
#include "Platform/ONNX/Detail/QuantizedWeights.h"
#include "Platform/ONNX/Detail/StridedMatrix.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <algorithm>
#include <array>
#include <optional>

namespace onnxgraph {

namespace {

struct ProductForm {
    std::vector<int64_t> permA, permB, permY;
    float alpha = 1.0f;
    bool gemm = false;
    bool conv = false;  // a pointwise convolution (x [N, C, T] against filters [F, C, 1])
    // Activations quantized with one scale for the whole input, as the
    // DynamicQuantizeLinear the merged node took in did, instead of per row.
    bool wholeInput = false;
    ProductActivation activation = ProductActivation::none;
    bool addend = false;  // input 6 is added to the result
};

// The residual tensor when it has exactly the shape of the result (other
// shapes broadcast, which the original Add does), else null.
const Tensor* addendFitting(const ProductForm& form, KernelContext& c, const Shape& resultShape) {
    if (!form.addend) return nullptr;
    const Tensor& addend = c.input(6);
    return addend.type() == ElementType::Float32 && addend.shape() == resultShape ? &addend : nullptr;
}

// Strides of the batch dimensions `dims` (of `strides`) within the broadcast
// batch of rank `rank`: 0 where the operand repeats.
Shape batchStrides(const Shape& dims, const Shape& strides, size_t batchDims, size_t rank) {
    Shape out(rank, 0);
    for (size_t d = 0; d < batchDims; ++d)
        if (dims[d] != 1) out[rank - batchDims + d] = strides[d];
    return out;
}

// Computes the product of `a` (the node's input 0, or what stands for it)
// through strides when every operand fits; false (nothing written) when it
// does not. With `weights`, B is that packed constant and its elements are
// not read. With `source`, the rows of A are made by it (a's rows, one after
// another, seen through it), which only the packed product of rows read in
// place takes: false for every other way.
bool runStrided(const ProductForm& form, const PackedMatrix* weights, KernelContext& c, const Tensor& a,
                const RowSource* source = nullptr) {
    const Tensor& b = c.input(1);
    const Tensor* bias = c.hasInput(2) ? &c.input(2) : nullptr;
    if (a.type() != ElementType::Float32 || b.type() != ElementType::Float32) return false;
    if (bias && bias->type() != ElementType::Float32) return false;
    if (a.rank() == 0 || b.rank() == 0 || (form.gemm && (a.rank() != 2 || b.rank() != 2))) return false;
    Shape ad, bd;
    Shape as, bs;
    if (!permutedView(a.shape(), form.permA, ad, as) || !permutedView(b.shape(), form.permB, bd, bs)) return false;
    const bool vectorA = ad.size() == 1, vectorB = bd.size() == 1;
    if (vectorA) {
        ad.insert(ad.begin(), 1);
        as.insert(as.begin(), ad[1]);
    }
    if (vectorB) {
        bd.push_back(1);
        bs.push_back(1);
    }
    const size_t ar = ad.size(), br = bd.size();
    const int64_t m = ad[ar - 2], k = ad[ar - 1], n = bd[br - 1];
    if (bd[br - 2] != k || m == 0 || n == 0 || k == 0) return false;
    // Broadcast batch.
    const size_t aBatch = ar - 2, bBatch = br - 2, rank = std::max(aBatch, bBatch);
    Shape batch(rank, 1);
    for (size_t d = 0; d < rank; ++d) {
        const int64_t x = d + aBatch >= rank ? ad[d + aBatch - rank] : 1;
        const int64_t y = d + bBatch >= rank ? bd[d + bBatch - rank] : 1;
        if (x != y && x != 1 && y != 1) return false;
        batch[d] = x == 1 ? y : x;
    }
    if (elementCount(batch) == 0) return false;
    Shape yShape = batch;
    if (!vectorA) yShape.push_back(m);
    if (!vectorB) yShape.push_back(n);
    if (!form.permY.empty() && (vectorA || vectorB || form.permY.size() != yShape.size())) return false;
    Shape outShape;
    Shape unusedStrides;
    if (!permutedView(yShape, form.permY, outShape, unusedStrides)) return false;
    if (bias && (vectorB || bias->rank() == 0 || bias->count() != n || bias->shape().back() != n ||
                 bias->rank() > outShape.size()))
        return false;
    const Tensor* addend = addendFitting(form, c, outShape);
    if (form.addend && (!addend || !form.permY.empty())) return false;
    // Where each axis of the product's result lies in the output.
    Shape ys = contiguousStrides(outShape);
    if (!form.permY.empty()) {
        Shape placed(ys.size());
        for (size_t d = 0; d < ys.size(); ++d) placed[static_cast<size_t>(form.permY[d])] = ys[d];
        ys = placed;
    }
    const int64_t yRowStride = vectorA ? n : ys[rank];
    const int64_t yColumnStride = vectorB ? 1 : ys[ys.size() - 1];
    const auto la = stridedMatrixLayout(m, k, as[ar - 2], as[ar - 1]);
    const auto lb = stridedMatrixLayout(k, n, bs[br - 2], bs[br - 1]);
    const auto ly = stridedMatrixLayout(m, n, yRowStride, yColumnStride);
    if (!la || !lb || !ly || ly->transposed) return false;

    Tensor& out = c.output(0);
    out.resize(ElementType::Float32, outShape);
    const float* pa = a.data<float>();
    const float* pb = b.data<float>();
    float* py = out.data<float>();
    // The residual has the result's shape and layout: its elements lie where
    // the result's do.
    const ProductEpilogue epilogue{bias ? bias->data<float>() : nullptr, form.activation,
                                   addend ? addend->data<float>() : nullptr, ly->ld};
    const Shape sa = batchStrides(ad, as, aBatch, rank), sb = batchStrides(bd, bs, bBatch, rank);
    const Shape sy(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(rank));
    // One matrix of B for every batch, and A's and the output's matrices
    // following each other row after row: one tall product.
    bool tall = !la->transposed && std::all_of(sb.begin(), sb.end(), [](int64_t s) { return s == 0; });
    for (int64_t d = static_cast<int64_t>(rank) - 1, nextA = m * la->ld, nextY = m * ly->ld; tall && d >= 0; --d) {
        const auto i = static_cast<size_t>(d);
        if (batch[i] == 1) continue;
        tall = sa[i] == nextA && sy[i] == nextY;
        nextA *= batch[i];
        nextY *= batch[i];
    }
    const int64_t batches = elementCount(batch);
    if (weights && tall && (!source || (!la->transposed && la->ld == k))) {
        packedProduct(batches * m, pa, la->ld, *weights, py, ly->ld, epilogue, form.alpha, 0.0f, source);
        return true;
    }
    if (source) return false;
    if (weights && la->transposed) return false;
    if (tall) {
        matrixProduct(false, lb->transposed, batches * m, n, k, form.alpha, pa, la->ld, pb, lb->ld, 0.0f, py, ly->ld,
                      epilogue);
        return true;
    }
    // Several products side by side, each on one thread.
    parallelRange(batches, std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(m * n * k, 1)),
                  [&](int64_t first, int64_t last) {
                      for (int64_t i = first; i < last; ++i) {
                          int64_t offA = 0, offB = 0, offY = 0, rest = i;
                          for (size_t d = rank; d-- > 0;) {
                              const int64_t id = rest % batch[d];
                              rest /= batch[d];
                              offA += id * sa[d];
                              offB += id * sb[d];
                              offY += id * sy[d];
                          }
                          ProductEpilogue own = epilogue;
                          if (own.addend) own.addend += offY;
                          if (weights) {
                              packedProduct(m, pa + offA, la->ld, *weights, py + offY, ly->ld, own, form.alpha);
                              continue;
                          }
                          matrixProduct(la->transposed, lb->transposed, m, n, k, form.alpha, pa + offA, la->ld,
                                        pb + offB, lb->ld, 0.0f, py + offY, ly->ld, own);
                      }
                  });
    return true;
}

// Runs the product on the 8-bit kernel when A is float32 and read in rows
// (each row of A, or each position of a convolution's input, quantized on
// its own, or all of A with one scale); false (nothing written) for any
// other form. The result goes to `y`.
bool runQuantized(const ProductForm& form, const QuantizedMatrix& weights, KernelContext& c, Tensor& y,
                  const RowNormalization* normalization = nullptr) {
    const Tensor& a = c.input(0);
    const int64_t k = weights.rows(), n = weights.columns();
    // A merged normalisation makes A's rows (each then read as quantized
    // over all of them) in the product's loop.
    if (normalization && (!form.wholeInput || form.conv || normalization->width() != k)) return false;
    if (normalization) normalization->check(a);
    if (a.type() != ElementType::Float32 || a.rank() == 0 || !form.permY.empty() || (form.conv && form.addend))
        return false;
    const float* bias = nullptr;
    if (c.hasInput(2)) {
        const Tensor& b = c.input(2);
        if (b.type() != ElementType::Float32 || b.count() != n || b.shape().back() != n) return false;
        bias = b.data<float>();
    }
    thread_local QuantizedRowsBuffer rows;
    // The rows are quantized and multiplied in one split loop (with, for one
    // scale over all of A, the range of A found in it first); a factor on
    // the product scales each row's scale.
    const auto product = [&](int64_t count, const float* x, int64_t rowStride, int64_t columnStride,
                             const IntegerProductOutput& target) {
        const FloatRows source{count, k, x, rowStride, columnStride};
        if (normalization) {
            const RowNormalization::Rows normalized{normalization, x};
            quantizedProduct(count, k, normalization->source(normalized), form.alpha, weights, rows, target);
        } else if (form.wholeInput)
            quantizedProduct(source, FloatSpan{a.data<float>(), a.count()}, form.alpha, weights, rows, target);
        else
            quantizedProduct(source, nullptr, form.alpha, weights, rows, target);
    };
    IntegerProductOutput out;
    out.epilogue = {bias, form.activation};
    if (form.conv) {
        if (a.rank() != 3 || a.dim(1) != k) return false;
        const int64_t batch = a.dim(0), positions = a.dim(2);
        y.resize(ElementType::Float32, {batch, n, positions});
        out.rowStride = 1;
        out.columnStride = positions;
        for (int64_t b = 0; b < batch; ++b) {
            out.c = y.data<float>() + b * n * positions;
            product(positions, a.data<float>() + b * k * positions, 1, positions, out);
        }
        return true;
    }
    if (!form.permA.empty() || a.shape().back() != k || (form.gemm && a.rank() != 2)) return false;
    Shape shape = a.shape();
    shape.back() = n;
    const Tensor* addend = addendFitting(form, c, shape);
    if (form.addend && !addend) return false;
    y.resize(ElementType::Float32, shape);
    out.c = y.data<float>();
    out.rowStride = n;
    if (addend) {
        out.epilogue.addend = addend->data<float>();
        out.epilogue.addendStride = n;
    }
    const int64_t m = a.count() / std::max<int64_t>(k, 1);
    if (m == 0) return true;
    product(m, a.data<float>(), k, 1, out);
    return true;
}

// The original nodes, in order.
std::shared_ptr<KernelChain> unfusedChain(const NodeInfo& info, const ProductForm& form) {
    auto chain = std::make_shared<KernelChain>();
    const bool hasBias = info.hasInput(2);
    size_t step = 0;
    if (form.conv) {
        step = chain->add(info, "Conv", {}, hasBias ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1});
    } else if (form.gemm) {
        const bool gemmBias = info.attributes.integer("gemm_bias", 0) != 0;
        Attributes gemm;
        gemm.values["alpha"] = numberAttribute(form.alpha);
        gemm.values["transA"] = integerAttribute(info.attributes.integer("trans_a", 0));
        gemm.values["transB"] = integerAttribute(info.attributes.integer("trans_b", 0));
        step = chain->add(info, "Gemm", std::move(gemm), gemmBias ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1});
        if (hasBias && !gemmBias) step = chain->add(info, "Add", {}, {KernelChain::resultOf(step), 2});
    } else {
        auto operand = [&](const std::vector<int64_t>& perm, int input) {
            if (perm.empty()) return input;
            Attributes transpose;
            transpose.values["perm"] = integersAttribute(perm);
            return KernelChain::resultOf(chain->add(info, "Transpose", std::move(transpose), {input}));
        };
        const int a = operand(form.permA, 0);
        const int b = operand(form.permB, 1);
        step = chain->add(info, "MatMul", {}, {a, b});
        if (info.hasInput(5)) step = chain->add(info, "Mul", {}, {KernelChain::resultOf(step), 5});
        if (hasBias) step = chain->add(info, "Add", {}, {KernelChain::resultOf(step), 2});
    }
    switch (form.activation) {
        case ProductActivation::none: break;
        case ProductActivation::relu: step = chain->add(info, "Relu", {}, {KernelChain::resultOf(step)}); break;
        case ProductActivation::sigmoid: step = chain->add(info, "Sigmoid", {}, {KernelChain::resultOf(step)}); break;
        case ProductActivation::tanh: step = chain->add(info, "Tanh", {}, {KernelChain::resultOf(step)}); break;
        case ProductActivation::swish: {
            const size_t gate = chain->add(info, "Sigmoid", {}, {KernelChain::resultOf(step)});
            step = chain->add(info, "Mul", {}, {KernelChain::resultOf(step), KernelChain::resultOf(gate)});
            break;
        }
    }
    if (form.addend) step = chain->add(info, "Add", {}, {KernelChain::resultOf(step), 6});
    if (!form.permY.empty()) {
        Attributes transpose;
        transpose.values["perm"] = integersAttribute(form.permY);
        chain->add(info, "Transpose", std::move(transpose), {KernelChain::resultOf(step)});
    }
    return chain;
}

KernelFunction makeProduct(const NodeInfo& info) {
    ProductForm form;
    form.gemm = info.attributes.integer("gemm", 0) != 0;
    form.activation = mergedActivation(info);
    if (form.gemm) {
        form.alpha = info.attributes.number("alpha", 1.0f);
        if (info.attributes.integer("trans_a", 0) != 0) form.permA = {1, 0};
        if (info.attributes.integer("trans_b", 0) != 0) form.permB = {1, 0};
    } else {
        form.permA = info.attributes.integers("perm_a");
        form.permB = info.attributes.integers("perm_b");
        form.permY = info.attributes.integers("perm_y");
    }
    form.conv = info.attributes.integer("conv", 0) != 0;
    if (info.hasInput(5)) {
        const Tensor* factor = info.constantInput(5);
        if (!factor || factor->type() != ElementType::Float32 || factor->rank() != 0)
            info.fail("the product's factor is not a float32 scalar constant");
        form.alpha *= factor->data<float>()[0];
    }
    form.addend = info.hasInput(6);
    auto normalization = std::make_shared<const RowNormalization>(RowNormalization::fromNode(info, 7));
    if (normalization->present() && (form.gemm || form.conv || !form.permA.empty() ||
                                     (info.attributes.integer("quantized_weights", 0) != 0 &&
                                      info.attributes.integer("dynamic", 0) == 0)))
        info.fail("a merged normalisation needs a float32 product reading its input in rows");
    if (info.attributes.integer("dynamic", 0) != 0) {
        // An integer product of the input's codes and its multiplication by
        // the input's and the weights' scales: every form the merge takes
        // runs here, and a graph it does not fit fails as its nodes would.
        form.wholeInput = true;
        const Tensor* factor = info.constantInput(3);
        if (form.conv && factor && (factor->rank() != 3 || factor->dim(0) != 1 || factor->dim(2) != 1))
            info.fail("the integer convolution's scale " + describeShape(factor->shape()) +
                      " is not one per filter ([1, filters, 1])");
        auto weights = prepareIntegerWeights(info, 1, 3, 4, form.conv);
        if (!weights) info.fail("the integer weights cannot be packed");
        // A residual of another shape is added as the original Add would.
        std::shared_ptr<KernelChain> residual;
        if (form.addend) {
            residual = std::make_shared<KernelChain>();
            residual->add(info, "Add", {}, {0, 6});
        }
        const RowNormalization* norm = normalization->present() ? normalization.get() : nullptr;
        return [form, weights, residual, normalization, norm](KernelContext& c) {
            if (runQuantized(form, *weights, c, c.output(0), norm)) return;
            if (residual) {
                ProductForm bare = form;
                bare.addend = false;
                Tensor product;
                if (runQuantized(bare, *weights, c, product, norm)) {
                    residual->run(c, {&product});
                    return;
                }
            }
            kernelFailure("input " + describeShape(c.input(0).shape()) + " (" + elementTypeName(c.input(0).type()) +
                          ") does not fit integer weights of " + std::to_string(weights->rows()) + " rows");
        };
    }
    auto unfused = unfusedChain(info, form);
    if (info.attributes.integer("quantized_weights", 0) != 0) {
        const bool transposed = form.conv || !form.permB.empty();
        const DequantizedWeights dequantized =
            prepareDequantizedWeights(info, 1, 3, 4, info.attributes.integer("weights_axis", 1),
                                      info.attributes.integer("weights_block", 0), transposed);
        return [form, unfused, dequantized](KernelContext& c) {
            if (dequantized.quantized && runQuantized(form, *dequantized.quantized, c, c.output(0))) return;
            if (!form.conv && dequantized.packed && runStrided(form, dequantized.packed.get(), c, c.input(0))) return;
            // The original nodes, with the weights dequantized as they were given.
            Tensor restored(ElementType::Float32, c.input(1).shape());
            if (dequantized.quantized)
                dequantized.quantized->dequantize(restored.data<float>());
            else if (dequantized.packed)
                dequantized.packed->unpack(restored.data<float>());
            else
                kernelFailure("the weights' dequantization is not known at load");
            unfused->run(c, {nullptr, &restored});
        };
    }
    // A constant B is packed once when A's rows can be read in place (B may
    // be transposed for a Gemm, not permuted otherwise).
    std::shared_ptr<const PackedMatrix> weights;
    const size_t rankA = form.permA.size();
    const bool rowsInPlace = form.gemm ? form.permA.empty()
                                       : rankA < 2 || (form.permA[rankA - 2] == static_cast<int64_t>(rankA) - 2 &&
                                                       form.permA[rankA - 1] == static_cast<int64_t>(rankA) - 1);
    if (rowsInPlace && (form.gemm || form.permB.empty()))
        weights = packConstantInput(info, 1, PackedMatrix::Side::right, !form.permB.empty());
    return [form, unfused, weights, normalization](KernelContext& c) {
        // The product of `a` standing for input 0.
        const auto run = [&](const Tensor& a) {
            if (runStrided(form, weights.get(), c, a)) return;
            if (!weights) {
                unfused->run(c, {&a});
                return;
            }
            // The original nodes need B as it was.
            Tensor restored(ElementType::Float32, c.input(1).shape());
            weights->unpack(restored.data<float>());
            unfused->run(c, {&a, &restored});
        };
        const Tensor& x = c.input(0);
        if (!normalization->present()) {
            run(x);
            return;
        }
        normalization->check(x);
        const RowNormalization::Rows rows{normalization.get(), x.data<float>()};
        const RowSource source = normalization->source(rows);
        if (weights && runStrided(form, weights.get(), c, x, &source)) return;
        run(normalization->normalized(x));
    };
}

}  // namespace

ProductActivation mergedActivation(const NodeInfo& info) {
    const std::string name = info.attributes.text("activation", "");
    if (name.empty()) return ProductActivation::none;
    if (name == "relu") return ProductActivation::relu;
    if (name == "sigmoid") return ProductActivation::sigmoid;
    if (name == "tanh") return ProductActivation::tanh;
    if (name == "swish") return ProductActivation::swish;
    info.fail("unknown activation " + name);
}

void registerFusedProductKernel(KernelRegistry& r) { r[fusedProductOperator] = {makeProduct}; }

}  // namespace onnxgraph
