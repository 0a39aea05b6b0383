/*
 * Copies MLMultiArray contents into onnxgraph tensors and back, converting the element type with
 * convertElements. A contiguous array converts in a single call. A strided array is walked one
 * innermost row at a time by forEachRow, which pairs each row's element offset in the array with
 * its row-major index in the dense tensor. Rows whose last stride is not 1 go through a scratch
 * buffer. feedArrayToTensor lends the array's own memory to the tensor instead of copying, but
 * only when no conversion or reordering is needed and that memory overlaps none of the given byte
 * ranges.
 */
#include "Platform/CoreML/Detail/ArrayTensorCopy.h"

#include "Platform/ONNX/Tensor.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace coreml {

using onnxgraph::ElementType;

ElementType elementTypeOf(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::Float32: return ElementType::Float32;
        case MLMultiArrayDataType::Float16: return ElementType::Float16;
        case MLMultiArrayDataType::Double: return ElementType::Double;
        case MLMultiArrayDataType::Int32: return ElementType::Int32;
    }
    // Any data type the switch does not list falls through to Undefined.
    return ElementType::Undefined;
}

namespace {

// Calls `row(elementOffset, denseIndex, length, step)` for every innermost row.
template <class Row>
void forEachRow(const MLMultiArray& array, Row&& row) {
    // Steps through the outer indices like an odometer. With shape {2,3} and strides {4,1}, it
    // produces rows at offsets 0 and 4, with dense indices 0 and 3, each of length 3 and step 1. A
    // rank-0 array with one element yields a single row of length 1. A rank-1 array yields exactly
    // one row, because the carry loop never runs.
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (array.count() == 0) return;
    if (shape.empty()) {
        row(int64_t(0), int64_t(0), int64_t(1), int64_t(1));
        return;
    }
    const size_t rank = shape.size();
    const int64_t length = shape[rank - 1], step = strides[rank - 1];
    std::vector<int64_t> index(rank, 0);
    int64_t offset = 0;
    for (int64_t dense = 0; dense < array.count(); dense += length) {
        row(offset, dense, length, step);
        // Starting from rank-1, the post-decrement visits dimensions rank-2 down to 0. A dimension
        // that overflows rewinds the offset by strides[d] * shape[d] and carries into the next
        // outer one.
        for (size_t d = rank - 1; d-- > 0;) {
            offset += strides[d];
            if (++index[d] < shape[d]) break;
            offset -= strides[d] * shape[d];
            index[d] = 0;
        }
    }
}

}  // namespace

void copyLogicalBytes(const MLMultiArray& array, void* destination, ElementType type) {
    const ElementType from = elementTypeOf(array.dataType());
    const size_t size = byteSize(array.dataType());
    const auto* base = static_cast<const std::byte*>(array.dataPointer());
    auto* target = static_cast<std::byte*>(destination);
    const size_t targetSize = onnxgraph::elementSize(type);
    if (array.isContiguous()) {
        onnxgraph::convertElements(base, from, target, type, array.count());
        return;
    }
    std::vector<std::byte> gathered;
    forEachRow(array, [&](int64_t offset, int64_t dense, int64_t length, int64_t step) {
        const std::byte* source = base + offset * static_cast<int64_t>(size);
        // A strided row is first gathered into contiguous scratch memory, so that convertElements
        // always reads elements packed side by side. The scratch buffer is reused across rows.
        if (step != 1) {
            gathered.resize(static_cast<size_t>(length) * size);
            for (int64_t i = 0; i < length; ++i)
                std::memcpy(gathered.data() + static_cast<size_t>(i) * size,
                            source + i * step * static_cast<int64_t>(size), size);
            source = gathered.data();
        }
        onnxgraph::convertElements(source, from, target + static_cast<size_t>(dense) * targetSize, type, length);
    });
}

void copyArrayToTensor(const MLMultiArray& array, onnxgraph::Tensor& tensor, ElementType type) {
    tensor.resize(type, array.shape());
    copyLogicalBytes(array, tensor.raw(), type);
}

// Negative strides reach below the data pointer. For float32 (4 bytes) with shape {2,3} and
// strides {3,1}, high = 3 + 2 = 5 and the range is [first, first + 24). Making the last stride -1
// instead adds -2 to low, so the range then starts 8 bytes before first.
ByteRange byteRange(const MLMultiArray& array) {
    const auto* first = static_cast<const std::byte*>(array.dataPointer());
    int64_t low = 0, high = 0;  // element offsets reached, relative to the data pointer
    if (array.count() == 0) return {first, first};
    for (size_t d = 0; d < array.shape().size(); ++d) {
        const int64_t reach = (array.shape()[d] - 1) * array.strides()[d];
        (reach < 0 ? low : high) += reach;
    }
    const auto size = static_cast<int64_t>(byteSize(array.dataType()));
    return {first + low * size, first + (high + 1) * size};
}

void feedArrayToTensor(const MLMultiArray& array, onnxgraph::Tensor& tensor, ElementType type,
                       const std::vector<ByteRange>& backings) {
    bool lendable = array.isContiguous() && elementTypeOf(array.dataType()) == type && array.count() > 0;
    if (lendable) {
        const ByteRange own = byteRange(array);
        for (const ByteRange& backing : backings)
            if (own.first < backing.second && backing.first < own.second) lendable = false;
    }
    if (lendable)
        tensor.lend(type, array.shape(), array.dataPointer());
    else
        copyArrayToTensor(array, tensor, type);
}

void copyTensorToArray(const onnxgraph::Tensor& tensor, MLMultiArray& array) {
    // Only element counts are compared, not shapes, so a tensor is written into the array in
    // row-major order whatever its shape.
    if (tensor.count() != array.count()) throw std::invalid_argument("element counts differ");
    const ElementType to = elementTypeOf(array.dataType());
    const size_t size = byteSize(array.dataType());
    const size_t sourceSize = onnxgraph::elementSize(tensor.type());
    auto* base = static_cast<std::byte*>(array.dataPointer());
    const auto* source = static_cast<const std::byte*>(tensor.raw());
    if (array.isContiguous()) {
        onnxgraph::convertElements(source, tensor.type(), base, to, tensor.count());
        return;
    }
    std::vector<std::byte> converted;
    forEachRow(array, [&](int64_t offset, int64_t dense, int64_t length, int64_t step) {
        std::byte* target = base + offset * static_cast<int64_t>(size);
        const std::byte* from = source + static_cast<size_t>(dense) * sourceSize;
        if (step == 1) {
            onnxgraph::convertElements(from, tensor.type(), target, to, length);
            return;
        }
        // For a strided target, the row is converted into scratch memory first, then each element
        // is scattered to its place step elements apart.
        converted.resize(static_cast<size_t>(length) * size);
        onnxgraph::convertElements(from, tensor.type(), converted.data(), to, length);
        for (int64_t i = 0; i < length; ++i)
            std::memcpy(target + i * step * static_cast<int64_t>(size),
                        converted.data() + static_cast<size_t>(i) * size, size);
    });
}

}  // namespace coreml
