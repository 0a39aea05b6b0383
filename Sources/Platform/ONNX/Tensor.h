#pragma once

#include "Platform/ONNX/InlineVector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace onnxgraph {

// Element types, numbered as the graph format numbers them.
enum class ElementType : int32_t {
    Undefined = 0,
    Float32 = 1,
    UInt8 = 2,
    Int8 = 3,
    UInt16 = 4,
    Int16 = 5,
    Int32 = 6,
    Int64 = 7,
    String = 8,
    Bool = 9,
    Float16 = 10,
    Double = 11,
    UInt32 = 12,
    UInt64 = 13,
    BFloat16 = 16,
    // 4-bit integers: packed two to a byte (low nibble first) in files, one
    // to a byte (as int8 or uint8) in memory.
    UInt4 = 21,
    Int4 = 22,
};

// Whether the type's values take half a byte each in a file.
inline bool isFourBitType(ElementType type) { return type == ElementType::Int4 || type == ElementType::UInt4; }

// Dimensions of a tensor; also its strides and the axis lists kernels read.
using Shape = InlineVector<int64_t, 8>;

// The largest tensor (in bytes) any graph may make; larger requests, which
// only broken or hostile graphs make, fail instead of exhausting memory.
inline constexpr size_t maxTensorBytes = size_t(1) << 31;

size_t elementSize(ElementType type);  // 0 for types without a fixed size
std::string elementTypeName(ElementType type);
bool isSupportedElementType(ElementType type);  // every fixed-size type above
// 1 for a scalar. Throws std::invalid_argument for a negative dimension and
// std::overflow_error when the product of the non-zero dimensions passes
// 2^62 (so every partial product of a valid shape fits in int64_t).
int64_t elementCount(const Shape& shape);
std::string describeShape(const Shape& shape);  // "[1, 640, 1]"
Shape contiguousStrides(const Shape& shape);    // row-major, in elements
// The shape `a` and `b` broadcast to together, as element-wise operators
// broadcast; nothing when they do not.
std::optional<Shape> commonShape(const Shape& a, const Shape& b);
// Whether a value of `shape`, broadcast against a tensor of `rank`
// dimensions whose axis 1 has `channels` entries (a convolution's output),
// is one value or one per channel and leaves that tensor's shape as it is.
bool broadcastsPerChannel(const Shape& shape, size_t rank, int64_t channels);

// Converts `count` elements between types (float16 and bfloat16 via float;
// floats saturate when narrowed to integers).
class TensorBufferPool;

// Tensor buffers allocated in this process so far (a hook for tests and
// benchmarks that check repeated runs allocate nothing).
uint64_t tensorBufferAllocationCount();

void convertElements(const void* source, ElementType sourceType, void* target, ElementType targetType, int64_t count);

// A dense, row-major tensor. Copies share the storage (constants and views
// cost nothing); `resize` gives a tensor storage of its own to write into,
// reusing the present allocation when nobody else holds it and it is big
// enough, so a planned graph allocates nothing once its shapes settle.
class Tensor {
public:
    Tensor() = default;
    Tensor(ElementType type, Shape shape);  // zero-filled

    ElementType type() const { return type_; }
    const Shape& shape() const { return shape_; }
    size_t rank() const { return shape_.size(); }
    int64_t dim(size_t axis) const { return shape_[axis]; }
    int64_t count() const { return count_; }
    size_t byteSize() const { return static_cast<size_t>(count_) * elementSize(type_); }
    bool defined() const { return type_ != ElementType::Undefined; }

    void* raw() { return storage_ ? storage_->bytes + offset_ : nullptr; }
    const void* raw() const { return storage_ ? storage_->bytes + offset_ : nullptr; }
    template <class T>
    T* data() {
        return static_cast<T*>(raw());
    }
    template <class T>
    const T* data() const {
        return static_cast<const T*>(raw());
    }

    // Makes this tensor writable with the given type and shape; contents are
    // unspecified afterwards.
    void resize(ElementType type, const Shape& shape);
    // Reads (and lets views read) memory the caller owns and keeps alive for
    // as long as this tensor or a copy of it exists. Borrowed memory is never
    // freed here, never given to a pool and never reused by `resize`.
    void lend(ElementType type, const Shape& shape, void* bytes);
    bool borrowsMemory() const { return storage_ && storage_->borrowed && storage_->bytes; }
    // Reads `bytes` in place, as `lend` does, with `keeper` holding them for
    // as long as this tensor or a copy of it does (a mapped file's weights).
    void lendKept(ElementType type, const Shape& shape, const void* bytes, std::shared_ptr<const void> keeper);
    // When copies of this tensor still read memory lent with `lendKept`,
    // gives the storage they share a copy of those bytes of its own, so none
    // of them keeps the lender's memory; else only lets go of it.
    void keepLentBytes();
    // Hands back to the system the pages of memory lent with `lendKept` that
    // lie wholly inside this tensor's bytes, for a constant nothing will read
    // again (a mapped file's pages are read afresh if anything does).
    void dropLentPages() const;
    // Leaves the tensor undefined and lets go of borrowed memory, keeping
    // the bookkeeping for the next `lend` when nothing else shares it.
    void forgetBorrowed();
    // Later resizes that need new storage take it from `pool` (copies of this
    // tensor do not inherit the link).
    void drawFrom(TensorBufferPool* pool) { link_.pool = pool; }
    // Leaves the tensor undefined, giving its storage to `pool` when nothing
    // else holds it.
    void releaseInto(TensorBufferPool& pool);
    // Same storage, another shape with the same element count.
    Tensor reshaped(Shape shape) const;
    // Same storage: the elements from `first` on, as many as `shape` holds
    // (a contiguous part, such as a slice of leading rows).
    Tensor part(int64_t first, Shape shape) const;
    // An independent copy.
    Tensor clone() const;
    // The same type and shape holding no elements (data() is null): what is
    // left of a constant whose readers keep it in a form of their own.
    Tensor withoutData() const;

    // Values widened for shape arithmetic (any integer or float type).
    int64_t integerAt(int64_t index) const;
    double numberAt(int64_t index) const;
    Shape integers() const;

private:
    friend class TensorBufferPool;
    // No type, shape or elements; the shape keeps its memory for the next value.
    void becomeUndefined();
    struct Storage {
        explicit Storage(size_t capacity);
        ~Storage();
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        Storage(std::byte* lent, size_t size) : bytes(lent), capacity(size), borrowed(true) {}
        std::byte* bytes = nullptr;
        size_t capacity = 0;
        bool borrowed = false;               // the memory belongs to someone else
        std::shared_ptr<const void> keeper;  // what keeps borrowed memory alive, if anything
    };

    ElementType type_ = ElementType::Undefined;
    Shape shape_;
    int64_t count_ = 0;
    size_t offset_ = 0;  // bytes into the storage where the elements start
    std::shared_ptr<Storage> storage_;
    struct PoolLink {
        TensorBufferPool* pool = nullptr;
        PoolLink() = default;
        PoolLink(const PoolLink&) noexcept {}
        PoolLink& operator=(const PoolLink&) noexcept { return *this; }
    } link_;
};

}  // namespace onnxgraph
