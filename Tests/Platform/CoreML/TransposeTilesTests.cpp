// Transposes that move the source's innermost dimension copy tile by tile
// (4x4 vector blocks for 4-byte elements, ragged edges element by element),
// split over threads in bands. Every element must land where the
// permutation puts it, for each element size, odd sizes and higher ranks.
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/OperandContext.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace onnxgraph;

namespace {

// A tensor whose elements' bytes spell their index (mod the element's range).
Tensor indexTensor(ElementType type, Shape shape) {
    Tensor tensor(type, std::move(shape));
    const size_t size = elementSize(type);
    auto* bytes = static_cast<std::byte*>(tensor.raw());
    for (int64_t i = 0; i < tensor.count(); ++i) {
        const auto value = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(bytes + static_cast<size_t>(i) * size, &value, size);
    }
    return tensor;
}

Tensor transposed(const Tensor& x, const std::vector<int64_t>& perm, size_t threads) {
    Attributes attributes;
    attributes.values["perm"] = integersAttribute(perm);
    OperandContext context({&x});
    ThreadBudgetScope budget(threads);
    standaloneKernel("Transpose", 1, 1, attributes)(context);
    return std::move(context.output(0));
}

}  // namespace

TEST(TransposeTiles, EveryElementLandsWhereThePermutationPutsIt) {
    const struct {
        Shape shape;
        std::vector<int64_t> perm;
    } cases[] = {
        {{37, 45}, {1, 0}},          {{3, 37, 45}, {0, 2, 1}},
        {{5, 7, 3}, {2, 1, 0}},      {{2, 3, 1, 5, 7}, {4, 0, 3, 1, 2}},
        {{6, 5, 4}, {1, 0, 2}},       // innermost dimension stays: whole runs
        {{188, 8, 128}, {1, 2, 0}},   // attention's keys, frames last
        {{1, 1024, 188}, {0, 2, 1}},  // many bands
        {{1, 188, 1024}, {0, 2, 1}},
    };
    for (ElementType type : {ElementType::Float32, ElementType::Int64, ElementType::UInt8, ElementType::Float16}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(elementTypeName(type) + " " + describeShape(c.shape));
            const Tensor x = indexTensor(type, c.shape);
            const Tensor one = transposed(x, c.perm, 1);
            const Tensor four = transposed(x, c.perm, 4);
            const size_t rank = c.shape.size(), size = elementSize(type);
            Shape shape(rank), strides(rank);
            const Shape own = contiguousStrides(c.shape);
            for (size_t d = 0; d < rank; ++d) {
                shape[d] = c.shape[static_cast<size_t>(c.perm[d])];
                strides[d] = own[static_cast<size_t>(c.perm[d])];
            }
            ASSERT_EQ(one.shape(), shape);
            ASSERT_EQ(std::memcmp(one.raw(), four.raw(), static_cast<size_t>(one.count()) * size), 0);
            const auto* from = static_cast<const std::byte*>(x.raw());
            const auto* to = static_cast<const std::byte*>(one.raw());
            for (int64_t i = 0; i < one.count(); ++i) {
                int64_t source = 0;
                for (int64_t rest = i, d = static_cast<int64_t>(rank) - 1; d >= 0; --d) {
                    source += (rest % shape[static_cast<size_t>(d)]) * strides[static_cast<size_t>(d)];
                    rest /= shape[static_cast<size_t>(d)];
                }
                ASSERT_EQ(
                    std::memcmp(to + static_cast<size_t>(i) * size, from + static_cast<size_t>(source) * size, size), 0)
                    << "element " << i;
            }
        }
    }
}
