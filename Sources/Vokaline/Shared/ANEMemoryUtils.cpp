/*
 * Implements the aligned multi-array helpers. One layout is used throughout: each innermost row is
 * padded to a multiple of 16 elements, and the outer strides are built by multiplying outward.
 * createAlignedArray sizes its memory from strides[0] × shape[0], checks every product for
 * overflow and refuses anything larger than physical memory. The copy and Float16 conversion walk
 * rows with the shared odometer helper forEachRow. Views reuse the source's memory and keep the
 * source alive by capturing it in their no-op deleter.
 */
#include "Vokaline/Shared/ANEMemoryUtils.h"

#include "Platform/ONNX/Float16.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vokaline::ANEMemoryUtils {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// Gives each kind its message, which the constructor passes to runtime_error as what().
const char* kindName(ANEMemoryError::Kind kind) {
    switch (kind) {
        case ANEMemoryError::Kind::allocationFailed: return "ANEMemoryError.allocationFailed";
        case ANEMemoryError::Kind::invalidShape: return "ANEMemoryError.invalidShape";
        case ANEMemoryError::Kind::unsupportedDataType: return "ANEMemoryError.unsupportedDataType";
    }
    return "ANEMemoryError";
}

// a × b, or none when it leaves the int64 range.
std::optional<int64_t> checkedProduct(int64_t a, int64_t b) {
    int64_t result;
    // The builtin reports overflow instead of wrapping, so callers can turn an absurd size into an
    // error.
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// Calls visit(sourceOffset, destinationOffset) for the first element of every
// innermost row, outer indices counting like an odometer.
template <class Visit>
void forEachRow(const std::vector<int64_t>& shape, const std::vector<int64_t>& sourceStrides,
                const std::vector<int64_t>& destinationStrides, Visit visit) {
    // The shape must be non-empty, since size() − 1 would wrap on an empty shape, so callers check
    // hasElements first. For example, shape (2, 3, 20) with strides (96, 32, 1) visits source
    // offsets 0, 32, 64, 96, 128 and 160.
    const size_t outer = shape.size() - 1;
    std::vector<int64_t> index(outer, 0);
    while (true) {
        int64_t source = 0, destination = 0;
        for (size_t d = 0; d < outer; ++d) {
            source += index[d] * sourceStrides[d];
            destination += index[d] * destinationStrides[d];
        }
        visit(source, destination);
        // Advances the last outer index and carries into the one before it when the index reaches
        // its size; wrapping the first index ends the walk.
        size_t d = outer;
        while (d > 0) {
            --d;
            if (++index[d] < shape[d]) break;
            index[d] = 0;
            if (d == 0) return;
        }
        if (outer == 0) return;
    }
}

bool hasElements(const std::vector<int64_t>& shape) {
    for (int64_t dimension : shape)
        if (dimension <= 0) return false;
    // A scalar shape counts as having no elements here, and so does any shape with a zero or
    // negative dimension.
    return !shape.empty();
}

}  // namespace

ANEMemoryError::ANEMemoryError(Kind kind) : std::runtime_error(kindName(kind)), kind_(kind) {}

std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape) {
    std::vector<int64_t> strides(shape.size());
    if (shape.empty()) return strides;
    strides.back() = 1;
    if (shape.size() == 1) return strides;
    const int64_t row = shape.back();
    // The innermost size is rounded up to a multiple of 16, so 20 becomes 32 and 16 stays 16.
    strides[shape.size() - 2] = (row + aneTileSize - 1) / aneTileSize * aneTileSize;
    for (size_t d = shape.size() - 2; d-- > 0;) strides[d] = strides[d + 1] * shape[d + 1];
    return strides;
}

int64_t getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::Float16: return 2;
        case MLMultiArrayDataType::Double: return 8;
        default: return 4;
    }
}

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType,
                                                 bool zeroClear) {
    // Every product is checked, so an absurd shape fails instead of wrapping.
    const size_t rank = shape.size();
    std::vector<int64_t> strides(rank);
    std::optional<int64_t> elements = 0;
    // Dimensions above 2^62 are refused up front, so the rounding to 16 below cannot overflow.
    if (std::any_of(shape.begin(), shape.end(), [](int64_t d) { return d < 0 || d > (int64_t{1} << 62); }))
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    if (rank > 0) {
        strides[rank - 1] = 1;
        if (rank > 1) strides[rank - 2] = (shape[rank - 1] + aneTileSize - 1) / aneTileSize * aneTileSize;
        // Runs only for rank 3 and up; rank − 2 wraps for rank 1, but the rank > 2 test stops the
        // loop first.
        for (size_t d = rank - 2; rank > 2 && d-- > 0;) {
            const auto stride = checkedProduct(strides[d + 1], shape[d + 1]);
            if (!stride) throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
            strides[d] = *stride;
        }
        // The element total includes row padding, so (2, 3, 20) gives 96 × 2 = 192. A rank-0 shape
        // keeps 0 elements.
        elements = checkedProduct(strides[0], shape[0]);
    }
    const std::optional<int64_t> bytes = elements ? checkedProduct(*elements, getElementSize(dataType)) : std::nullopt;
    if (!bytes || *bytes > std::numeric_limits<int64_t>::max() - aneAlignment)
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    // Zero bytes still get one 64-byte block. A Float32 (2, 3, 20) array needs 768 bytes, already
    // aligned; a Float16 (3) array needs 6 bytes and gets 64.
    const int64_t allocated = std::max(aneAlignment, (*bytes + aneAlignment - 1) / aneAlignment * aneAlignment);
    // More than the machine holds is refused here rather than left to the
    // allocator: with overcommit it may grant it, and the clear below would
    // then touch every page.
    const std::optional<uint64_t> machine = SystemInfo::physicalMemoryBytes();
    // When the physical memory size is unknown, this check is skipped.
    if (machine && static_cast<uint64_t>(allocated) > *machine)
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);

    void* memory = nullptr;
    if (posix_memalign(&memory, aneAlignment, static_cast<size_t>(allocated)) != 0 || memory == nullptr)
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    if (zeroClear) std::memset(memory, 0, static_cast<size_t>(allocated));
    try {
        return std::make_shared<MLMultiArray>(memory, shape, dataType, strides, [](void* data) { std::free(data); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
    const auto& shape = source.shape();
    if (shape != destination.shape() || source.dataType() != destination.dataType() || !hasElements(shape)) return;
    const auto& from = source.strides();
    const auto& to = destination.strides();
    if (from.back() != 1 || to.back() != 1) return;
    const int64_t size = getElementSize(source.dataType());
    const auto* in = static_cast<const char*>(source.dataPointer());
    auto* out = static_cast<char*>(destination.dataPointer());

    const bool forward = std::all_of(from.begin(), from.end(), [](int64_t s) { return s >= 0; });
    if (from == to && forward) {
        // Equal layouts are copied as one block that includes row padding: a Float32 (2, 3, 20)
        // array moves 96 × 2 × 4 = 768 bytes. Negative strides skip this path and go row by row.
        std::memmove(out, in, static_cast<size_t>(from[0] * shape[0] * size));
        return;
    }
    if (shape.size() == 1) {
        std::memmove(out, in, static_cast<size_t>(shape[0] * size));
        return;
    }
    // Each row is contiguous on both sides because both innermost strides are 1; memmove tolerates
    // overlapping arrays.
    const auto rowBytes = static_cast<size_t>(shape.back() * size);
    forEachRow(shape, from, to, [&](int64_t sourceOffset, int64_t destinationOffset) {
        std::memmove(out + destinationOffset * size, in + sourceOffset * size, rowBytes);
    });
}

std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, int64_t offset,
                                                 const std::vector<int64_t>& shape,
                                                 const std::optional<std::vector<int64_t>>& strides) {
    const std::vector<int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (viewStrides.size() != shape.size()) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    const std::optional<int64_t> needed = shape.empty() ? 0 : checkedProduct(viewStrides[0], shape[0]);
    const auto& sourceShape = source->shape();
    const std::optional<int64_t> available =
        sourceShape.empty() ? 0 : checkedProduct(source->strides()[0], sourceShape[0]);
    // The last test is written as offset ≤ available − needed so that offset + needed cannot
    // overflow. For example, a (2, 3, 20) source offers 192 elements and a (3, 20) view needs 32 ×
    // 3 = 96, so offsets 0 through 96 pass and 97 throws.
    if (!needed || !available || offset < 0 || *needed < 0 || *needed > *available || offset > *available - *needed)
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    auto* start = static_cast<char*>(source->dataPointer()) + offset * getElementSize(source->dataType());
    // The view holds its source, so the memory lives as long as either.
    return std::make_shared<MLMultiArray>(start, shape, source->dataType(), viewStrides, [source](void*) {});
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::Float32)
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    // The result is not zero-cleared, so its row padding holds whatever the allocator left there.
    auto converted = createAlignedArray(source.shape(), MLMultiArrayDataType::Float16, false);
    const auto& shape = source.shape();
    const auto* in = static_cast<const float*>(source.dataPointer());
    auto* out = static_cast<uint16_t*>(converted->dataPointer());
    // A rank-0 shape is converted as one element; the 64-byte minimum allocation has room for it.
    if (shape.empty()) {
        out[0] = onnxgraph::floatToHalf(in[0]);
        return converted;
    }
    if (!hasElements(shape)) return converted;
    const int64_t length = shape.back();
    const int64_t step = source.strides().back();
    const int64_t outStep = converted->strides().back();
    // Reads each row with the source's innermost stride and writes it with the result's, which is
    // 1.
    forEachRow(shape, source.strides(), converted->strides(), [&](int64_t sourceOffset, int64_t destinationOffset) {
        for (int64_t i = 0; i < length; ++i)
            out[destinationOffset + i * outStep] = onnxgraph::floatToHalf(in[sourceOffset + i * step]);
    });
    return converted;
}

int64_t storageExtent(const MLMultiArray& array) {
    const auto& shape = array.shape();
    if (array.count() == 0) return 0;
    int64_t last = 0;
    for (size_t d = 0; d < shape.size(); ++d) {
        if (array.strides()[d] < 0) return -1;
        // For (2, 3, 20) with strides (96, 32, 1), this gives 96 + 64 + 19 + 1 = 180. That is less
        // than the 192 allocated because the last row's padding is never reached.
        last += (shape[d] - 1) * array.strides()[d];
    }
    return last + 1;
}

}  // namespace vokaline::ANEMemoryUtils
