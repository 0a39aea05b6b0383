/*
 * Implements the strided multi-array. It gives the size and name of each element type, allocates
 * zero-filled 64-byte-aligned buffers or wraps caller memory, and maps logical element indices to
 * storage offsets. Every size and stride reach is computed with overflow-checked arithmetic before
 * memory is requested, so a shape or stride that does not fit throws MLMultiArrayAllocationError
 * instead of allocating too little. Element access first runs through storageOffset, which checks
 * bounds, and then through load or store, which convert between the stored type and double.
 * makeZeroedArray allocates the full reach of arbitrary strides and then hands that buffer to the
 * wrapping constructor.
 */
#include "Platform/CoreML/MLMultiArray.h"

#include "Platform/CoreML/Detail/ArrayTensorCopy.h"
#include "Platform/CoreML/Detail/ZeroedArray.h"
#include "Platform/ONNX/Float16.h"
#include "Platform/ONNX/Tensor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

namespace coreml {

size_t byteSize(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::Float16: return 2;
        case MLMultiArrayDataType::Double: return 8;
        case MLMultiArrayDataType::Float32:
        case MLMultiArrayDataType::Int32: return 4;
    }
    // Reached only for a value cast outside the four enumerators. The constructors and
    // makeZeroedArray call this first, so such a type never gets an array.
    throw std::invalid_argument("unknown multi-array data type " + std::to_string(static_cast<int>(type)));
}

std::string describe(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::Float16: return "Float16";
        case MLMultiArrayDataType::Float32: return "Float32";
        case MLMultiArrayDataType::Double: return "Double";
        case MLMultiArrayDataType::Int32: return "Int32";
    }
    return std::to_string(static_cast<int>(type));
}

namespace {

// Buffers are allocated in multiples of this, which is why byte counts are rounded up to it before
// aligned_alloc.
constexpr int64_t alignment = 64;
// Byte counts and byte offsets stay within this, so a size rounded up to the
// alignment and every offset computed in int64_t fit.
constexpr int64_t largestByteCount = std::numeric_limits<int64_t>::max() - alignment;

[[noreturn]] void tooLarge(const std::vector<int64_t>& shape, MLMultiArrayDataType type, const std::string& what) {
    throw MLMultiArrayAllocationError("a " + describe(type) + " multi-array of shape " +
                                      onnxgraph::describeShape(shape) + " " + what);
}

// Gives the shape's element count. Overflow becomes an allocation error that names the shape and
// type. Any other failure from elementCount, such as the negative dimension the header documents,
// becomes invalid_argument.
int64_t productOf(const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
    try {
        return onnxgraph::elementCount(shape);
    } catch (const std::overflow_error&) {
        tooLarge(shape, type, "has more elements than memory can hold");
    } catch (const std::exception& error) {
        throw std::invalid_argument(std::string("invalid multi-array shape: ") + error.what());
    }
}

// a × b, or none past largestByteCount.
std::optional<int64_t> checkedProduct(int64_t a, int64_t b) {
    int64_t result = 0;
    // Example: 2^61 elements times 8 bytes overflows int64_t and yields none. The symmetric lower
    // bound also keeps negative products inside the same range.
    if (__builtin_mul_overflow(a, b, &result) || result > largestByteCount || result < -largestByteCount)
        return std::nullopt;
    return result;
}

// The bytes from the first element to one past the furthest one the strides
// reach, in either direction, for an array with elements; none when that
// passes largestByteCount.
std::optional<int64_t> stridedReach(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides,
                                    int64_t elementBytes) {
    int64_t elements = 1;
    for (size_t d = 0; d < shape.size(); ++d) {
        // Taking std::abs of the minimum int64_t would itself overflow, so such a stride is
        // refused first.
        if (strides[d] == std::numeric_limits<int64_t>::min()) return std::nullopt;
        // A dimension of n elements reaches (n-1)·|stride| elements past its first. For shape [2,
        // 3] with strides [4, 1] the reach is 1 + 4 + 2 = 7 elements, or 28 bytes as Float32, so
        // the padding after the last row is not counted.
        const std::optional<int64_t> span = checkedProduct(shape[d] - 1, std::abs(strides[d]));
        if (!span || __builtin_add_overflow(elements, *span, &elements)) return std::nullopt;
    }
    return checkedProduct(elements, elementBytes);
}

}  // namespace

std::unique_ptr<MLMultiArray> makeZeroedArray(std::vector<int64_t> shape, MLMultiArrayDataType type,
                                              std::vector<int64_t> strides) {
    const int64_t elementBytes = static_cast<int64_t>(byteSize(type));
    if (strides.size() != shape.size()) throw std::invalid_argument("a multi-array needs one stride per dimension");
    const int64_t count = productOf(shape, type);
    // The plain element bytes must fit as well, whatever the strides are.
    if (!checkedProduct(count, elementBytes)) tooLarge(shape, type, "needs more bytes than memory can hold");
    std::optional<int64_t> bytes = 0;
    // An empty array reaches zero bytes. stridedReach is skipped for it because a zero dimension
    // would make its (n-1) factor negative.
    if (count > 0) bytes = stridedReach(shape, strides, elementBytes);
    if (!bytes) tooLarge(shape, type, "has strides that reach past the address range");
    // Rounds up to a multiple of 64, with 64 as the minimum: 28 bytes become 64 and 100 become
    // 128. The minimum keeps an empty array from requesting size 0, which may return null and
    // would be reported as a failure.
    const size_t rounded = static_cast<size_t>(std::max(alignment, (*bytes + alignment - 1) / alignment * alignment));
    void* memory = std::aligned_alloc(alignment, rounded);
    if (!memory) tooLarge(shape, type, "cannot be allocated");
    // Zeroes the whole rounded block, padding included, so every slot the strides reach starts at
    // 0.
    std::memset(memory, 0, rounded);
    // The wrapping constructor checks rank and reach again and keeps free as the deallocator, so
    // the buffer is released when the array is destroyed.
    return std::make_unique<MLMultiArray>(memory, std::move(shape), type, std::move(strides),
                                          [](void* bytes) { std::free(bytes); });
}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType) {
    const int64_t elementBytes = static_cast<int64_t>(byteSize(dataType_));
    count_ = productOf(shape_, dataType_);
    const std::optional<int64_t> bytes = checkedProduct(count_, elementBytes);
    if (!bytes) tooLarge(shape_, dataType_, "needs more bytes than memory can hold");
    // Uses row-major strides, which the zero-filled block of count elements covers exactly.
    strides_ = onnxgraph::contiguousStrides(shape_);
    const size_t rounded = static_cast<size_t>(std::max(alignment, (*bytes + alignment - 1) / alignment * alignment));
    data_ = std::aligned_alloc(alignment, rounded);
    if (!data_) tooLarge(shape_, dataType_, "cannot be allocated");
    std::memset(data_, 0, rounded);
    deallocator_ = [](void* bytes) { std::free(bytes); };
}

MLMultiArray::MLMultiArray(void* data, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      data_(data),
      deallocator_(std::move(deallocator)) {
    const int64_t elementBytes = static_cast<int64_t>(byteSize(dataType_));  // rejects unknown values
    if (strides_.size() != shape_.size()) throw std::invalid_argument("a multi-array needs one stride per dimension");
    count_ = productOf(shape_, dataType_);
    // Null memory is accepted only without elements, because no offset is ever computed for an
    // empty array.
    if (!data_ && count_ > 0) throw std::invalid_argument("a multi-array with elements needs memory");
    // Only the reach is checked; the wrapped buffer is taken to be at least that large.
    if (count_ > 0 && !stridedReach(shape_, strides_, elementBytes))
        tooLarge(shape_, dataType_, "has strides that reach past the address range");
}

MLMultiArray::~MLMultiArray() {
    // Without a deallocator, wrapped memory is left to whoever owns it.
    if (deallocator_) deallocator_(data_);
}

// Example: shape [2, 3] counts as contiguous only with strides [3, 1]; a padded [4, 1] does not.
bool MLMultiArray::isContiguous() const { return strides_ == onnxgraph::contiguousStrides(shape_); }

int64_t MLMultiArray::storageOffset(int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_)
        throw std::out_of_range("element " + std::to_string(linearIndex) + " of " + std::to_string(count_));
    int64_t offset = 0;
    // Splits the row-major index from the last dimension outward. With shape [2, 3] and strides
    // [4, 1], index 4 gives (4 % 3)·1 = 1, then (1 % 2)·4 = 4, for offset 5. A scalar takes only
    // index 0 and has offset 0.
    for (size_t d = shape_.size(); d-- > 0;) {
        offset += (linearIndex % shape_[d]) * strides_[d];
        linearIndex /= shape_[d];
    }
    return offset;
}

int64_t MLMultiArray::storageOffset(const std::vector<int64_t>& index) const {
    // Rank and each coordinate are checked separately; an empty index addresses the single element
    // of a scalar.
    if (index.size() != shape_.size()) throw std::out_of_range("index rank differs from the array's rank");
    int64_t offset = 0;
    for (size_t d = 0; d < shape_.size(); ++d) {
        if (index[d] < 0 || index[d] >= shape_[d]) throw std::out_of_range("index outside the array's shape");
        offset += index[d] * strides_[d];
    }
    return offset;
}

// Offsets count elements of the stored type, so the pointer is cast before indexing. Nothing is
// bounds-checked here, because the offsets come from storageOffset or from fill's walk.
double MLMultiArray::load(int64_t offset) const {
    switch (dataType_) {
        case MLMultiArrayDataType::Float32: return static_cast<const float*>(data_)[offset];
        case MLMultiArrayDataType::Double: return static_cast<const double*>(data_)[offset];
        case MLMultiArrayDataType::Int32: return static_cast<const int32_t*>(data_)[offset];
        case MLMultiArrayDataType::Float16: return onnxgraph::halfToFloat(static_cast<const uint16_t*>(data_)[offset]);
    }
    // Not reached, because every constructor rejects unknown types through byteSize.
    return 0;
}

void MLMultiArray::store(int64_t offset, double value) {
    switch (dataType_) {
        case MLMultiArrayDataType::Float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
        case MLMultiArrayDataType::Double: static_cast<double*>(data_)[offset] = value; break;
        case MLMultiArrayDataType::Int32: {
            // Out-of-range and NaN conversions are undefined; saturate (NaN gives 0).
            constexpr double lowest = std::numeric_limits<int32_t>::lowest(),
                             highest = std::numeric_limits<int32_t>::max();
            // `value != value` holds only for NaN. Because of the clamp, 3e9 stores 2147483647,
            // and the cast then truncates toward zero, so 2.7 stores 2.
            static_cast<int32_t*>(data_)[offset] =
                value != value ? 0 : static_cast<int32_t>(std::clamp(value, lowest, highest));
            break;
        }
        case MLMultiArrayDataType::Float16:
            // Narrows to float first, and floatToHalf then encodes the result.
            static_cast<uint16_t*>(data_)[offset] = onnxgraph::floatToHalf(static_cast<float>(value));
            break;
    }
}

// Each accessor checks bounds through storageOffset before it touches memory.
double MLMultiArray::value(int64_t linearIndex) const { return load(storageOffset(linearIndex)); }
double MLMultiArray::value(const std::vector<int64_t>& index) const { return load(storageOffset(index)); }
void MLMultiArray::setValue(int64_t linearIndex, double v) { store(storageOffset(linearIndex), v); }
void MLMultiArray::setValue(const std::vector<int64_t>& index, double v) { store(storageOffset(index), v); }

void MLMultiArray::fill(double v) {
    // Returns early, which also avoids dividing below by an innermost length of zero.
    if (count_ == 0) return;
    if (shape_.empty()) {
        // A scalar has no innermost dimension; its one element sits at offset 0.
        store(0, v);
        return;
    }
    // Walk rows of the innermost dimension, odometer style.
    const size_t rank = shape_.size();
    const int64_t length = shape_[rank - 1], step = strides_[rank - 1];
    std::vector<int64_t> index(rank, 0);
    int64_t offset = 0;
    // Walks count_ / length rows. Shape [2, 3] with strides [4, 1] has 2 rows of 3, written at
    // offsets 0–2 and 4–6, so slot 3 is left untouched.
    for (int64_t row = 0; row < count_ / length; ++row) {
        for (int64_t i = 0; i < length; ++i) store(offset + i * step, v);
        // Steps the next-outer dimension; when it wraps, its full span is undone and the carry
        // moves one dimension out. After the last row the carry runs through every dimension and
        // leaves the offset at 0 again, which is never used.
        for (size_t d = rank - 1; d-- > 0;) {
            offset += strides_[d];
            if (++index[d] < shape_[d]) break;
            offset -= strides_[d] * shape_[d];
            index[d] = 0;
        }
    }
}

void copyLogicalElements(const MLMultiArray& array, float* target) {
    // Lets copyLogicalBytes convert and gather every element into the Float32 target.
    copyLogicalBytes(array, target, onnxgraph::ElementType::Float32);
}

}  // namespace coreml
