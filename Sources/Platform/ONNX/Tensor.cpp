/*
 * Holds element type facts, shape arithmetic and the storage rules of Tensor. A Tensor is a type,
 * a shape, an element count and a byte offset into a shared Storage, so reshaped and part views
 * share bytes with their source. resize reuses storage only when this tensor alone owns it, and
 * otherwise gets it from the linked pool or a fresh 64-byte-aligned allocation. lend and lendKept
 * point at outside bytes instead. keepLentBytes, forgetBorrowed and releaseInto give up the
 * storage and leave the tensor undefined.
 */
#include "Platform/ONNX/Tensor.h"

#include "Platform/ONNX/Float16.h"
#include "Platform/ONNX/TensorBufferPool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace onnxgraph {

// The 4-bit types take a whole byte each here, and the String and Undefined types give 0, which
// isSupportedElementType reads as unsupported.
size_t elementSize(ElementType type) {
    switch (type) {
        case ElementType::Float32:
        case ElementType::Int32:
        case ElementType::UInt32: return 4;
        case ElementType::UInt8:
        case ElementType::Int8:
        case ElementType::UInt4:
        case ElementType::Int4:
        case ElementType::Bool: return 1;
        case ElementType::UInt16:
        case ElementType::Int16:
        case ElementType::Float16:
        case ElementType::BFloat16: return 2;
        case ElementType::Int64:
        case ElementType::Double:
        case ElementType::UInt64: return 8;
        case ElementType::String:
        case ElementType::Undefined: return 0;
    }
    return 0;
}

std::string elementTypeName(ElementType type) {
    switch (type) {
        case ElementType::Float32: return "float32";
        case ElementType::UInt8: return "uint8";
        case ElementType::Int8: return "int8";
        case ElementType::UInt16: return "uint16";
        case ElementType::Int16: return "int16";
        case ElementType::Int32: return "int32";
        case ElementType::Int64: return "int64";
        case ElementType::String: return "string";
        case ElementType::Bool: return "bool";
        case ElementType::Float16: return "float16";
        case ElementType::Double: return "double";
        case ElementType::UInt32: return "uint32";
        case ElementType::UInt64: return "uint64";
        case ElementType::BFloat16: return "bfloat16";
        case ElementType::UInt4: return "uint4";
        case ElementType::Int4: return "int4";
        case ElementType::Undefined: break;
    }
    // Reached for Undefined and any value outside the enumerators, so the message still shows the
    // numeric value.
    return "type " + std::to_string(static_cast<int>(type));
}

bool isSupportedElementType(ElementType type) { return elementSize(type) != 0; }

// A zero dimension makes the count 0, but the loop keeps going, so a later negative dimension
// still throws. For example [2, 0, 3] gives 0, while [2, 0, -1] throws. Products above 2^62 are
// refused as well as real overflow.
int64_t elementCount(const Shape& shape) {
    int64_t product = 1;
    bool empty = false;
    for (int64_t d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension in shape " + describeShape(shape));
        if (d == 0) {
            empty = true;
            continue;
        }
        if (__builtin_mul_overflow(product, d, &product) || product > (int64_t(1) << 62))
            throw std::overflow_error("shape " + describeShape(shape) + " has too many elements");
    }
    return empty ? 0 : product;
}

// Dimensions are matched from the right, with missing ones taken as 1. For example [3, 1] with [4,
// 1, 5] is read as [1, 3, 1] and gives [4, 3, 5]. Two different sizes, neither of them 1, give
// nullopt.
std::optional<Shape> commonShape(const Shape& a, const Shape& b) {
    const size_t rank = std::max(a.size(), b.size());
    Shape result(rank);
    for (size_t i = 0; i < rank; ++i) {
        const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) return std::nullopt;
        result[i] = da == 1 ? db : da;
    }
    return result;
}

// The shape is aligned from the right against rank. Each dimension must be 1, except the one that
// lands on axis 1, which may equal channels. With rank 4 and 8 channels, both [8, 1, 1] and [1, 8,
// 1, 1] pass.
bool broadcastsPerChannel(const Shape& shape, size_t rank, int64_t channels) {
    if (shape.size() > rank) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] != 1 && !(rank - shape.size() + i == 1 && shape[i] == channels)) return false;
    return true;
}

std::string describeShape(const Shape& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

namespace {

std::atomic<uint64_t> bufferAllocations{0};

}  // namespace

uint64_t tensorBufferAllocationCount() { return bufferAllocations.load(std::memory_order_relaxed); }

// Each construction is counted, even when the allocation then fails. aligned_alloc needs a size
// that is a multiple of the alignment, so the request is rounded up, and an empty request gets 64
// bytes.
Tensor::Storage::Storage(size_t size) : capacity(size) {
    bufferAllocations.fetch_add(1, std::memory_order_relaxed);
    size_t rounded = (size + 63) / 64 * 64;
    bytes = static_cast<std::byte*>(std::aligned_alloc(64, rounded ? rounded : 64));
    if (!bytes) throw std::bad_alloc();
}

Tensor::Storage::~Storage() {
    if (!borrowed) std::free(bytes);
}

// Only this constructor zero-fills; resize leaves whatever bytes the storage held.
Tensor::Tensor(ElementType type, Shape shape) {
    resize(type, shape);
    if (byteSize()) std::memset(raw(), 0, byteSize());
}

void Tensor::resize(ElementType type, const Shape& shape) {
    const int64_t count = elementCount(shape);
    // The limit is checked before any field changes, so a refused size leaves the tensor as it
    // was. The max guards against the zero size of String and Undefined.
    if (static_cast<uint64_t>(count) > maxTensorBytes / std::max<size_t>(elementSize(type), 1))
        throw std::length_error("a tensor of shape " + describeShape(shape) + " exceeds the size limit");
    type_ = type;
    // The caller may pass this tensor's own shape, so the self-assignment is skipped.
    if (&shape != &shape_) shape_ = shape;
    count_ = count;
    offset_ = 0;
    size_t bytes = byteSize();
    // Storage shared with views, or borrowed, is never reused, because writing the new value there
    // would change what the views or the lender see.
    const bool alone = storage_ && storage_.use_count() == 1 && !storage_->borrowed;
    if (alone && storage_->capacity >= bytes) return;
    if (link_.pool) {
        // Storage this tensor alone owns goes back to the pool before a big enough one is taken.
        if (alone) link_.pool->give(std::move(storage_));
        storage_ = link_.pool->take(bytes);
        return;
    }
    storage_ = std::make_shared<Storage>(bytes);
}

void Tensor::lend(ElementType type, const Shape& shape, void* bytes) {
    const int64_t count = elementCount(shape);
    type_ = type;
    if (&shape != &shape_) shape_ = shape;
    count_ = count;
    offset_ = 0;
    // A borrowed Storage held alone is just pointed at the new bytes, which saves an allocation.
    if (storage_ && storage_->borrowed && storage_.use_count() == 1) {
        storage_->bytes = static_cast<std::byte*>(bytes);
        storage_->capacity = byteSize();
        return;
    }
    storage_ = std::make_shared<Storage>(static_cast<std::byte*>(bytes), byteSize());
}

// The keeper stays in the Storage, keeping the owner of the bytes alive as long as any view does.
void Tensor::lendKept(ElementType type, const Shape& shape, const void* bytes, std::shared_ptr<const void> keeper) {
    lend(type, shape, const_cast<void*>(bytes));
    storage_->keeper = std::move(keeper);
}

void Tensor::keepLentBytes() {
    if (!storage_ || !storage_->keeper) return;
    // Views still share the lent bytes, so they get a private copy of the whole capacity before
    // the keeper is released.
    if (storage_.use_count() > 1) {
        const size_t rounded = (storage_->capacity + 63) / 64 * 64;
        auto* own = static_cast<std::byte*>(std::aligned_alloc(64, rounded ? rounded : 64));
        if (!own) throw std::bad_alloc();
        if (storage_->capacity) std::memcpy(own, storage_->bytes, storage_->capacity);
        storage_->bytes = own;
        storage_->borrowed = false;
        storage_->keeper.reset();
    }
    storage_.reset();
    becomeUndefined();
}

void Tensor::dropLentPages() const {
    if (!storage_ || !storage_->keeper || !byteSize()) return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(raw()), end = start + byteSize();
    // Only whole pages inside the range are advised, so bytes of neighbouring data are never
    // discarded. With 4096-byte pages, a range from 1000 to 10000 covers only the page from 4096
    // to 8192.
    const uintptr_t first = (start + page - 1) / page * page, last = end / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void Tensor::forgetBorrowed() {
    if (!storage_ || !storage_->borrowed) return;
    // Held alone, the Storage stays with null bytes for the next lend; when shared, this tensor
    // only drops its share and the views keep the bytes.
    if (storage_.use_count() == 1) {
        storage_->bytes = nullptr;
        storage_->capacity = 0;
    } else {
        storage_.reset();
    }
    becomeUndefined();
}

void Tensor::releaseInto(TensorBufferPool& pool) {
    // Only owned storage that nothing else shares can go back to the pool.
    if (storage_ && storage_.use_count() == 1 && !storage_->borrowed) pool.give(std::move(storage_));
    storage_.reset();
    becomeUndefined();
}

void Tensor::becomeUndefined() {
    type_ = ElementType::Undefined;
    shape_.clear();  // keeps its memory for the next value of this slot
    count_ = 0;
    offset_ = 0;
}

Tensor Tensor::reshaped(Shape shape) const {
    // The view shares storage and offset; only the element count must match.
    if (elementCount(shape) != count_)
        throw std::invalid_argument("cannot view " + describeShape(shape_) + " as " + describeShape(shape));
    Tensor view = *this;
    view.shape_ = std::move(shape);
    return view;
}

Tensor Tensor::part(int64_t first, Shape shape) const {
    const int64_t count = elementCount(shape);
    // Comparing count with count_ - first avoids overflow in first + count.
    if (first < 0 || first > count_ || count > count_ - first)
        throw std::invalid_argument("cannot view " + std::to_string(count) + " elements from " + std::to_string(first) +
                                    " of " + describeShape(shape_));
    Tensor view = *this;
    view.shape_ = std::move(shape);
    view.count_ = count;
    // The byte offset adds to the source's own offset, so a part of a part stays correct.
    view.offset_ += static_cast<size_t>(first) * elementSize(type_);
    return view;
}

Tensor Tensor::clone() const {
    Tensor copy;
    copy.resize(type_, shape_);
    // Only the viewed bytes are copied, starting at the source's offset, into storage of exactly
    // this shape.
    if (byteSize()) std::memcpy(copy.raw(), raw(), byteSize());
    return copy;
}

// A tensor that has type and shape but no storage.
Tensor Tensor::withoutData() const {
    Tensor stub;
    stub.type_ = type_;
    stub.shape_ = shape_;
    stub.count_ = count_;
    return stub;
}

// Integer types are read through integerAt, which sends the float types back here.
double Tensor::numberAt(int64_t i) const {
    switch (type_) {
        case ElementType::Float32: return data<float>()[i];
        case ElementType::Double: return data<double>()[i];
        case ElementType::Float16: return halfToFloat(data<uint16_t>()[i]);
        case ElementType::BFloat16: return bfloat16ToFloat(data<uint16_t>()[i]);
        default: return static_cast<double>(integerAt(i));
    }
}

int64_t Tensor::integerAt(int64_t i) const {
    switch (type_) {
        case ElementType::Int64: return data<int64_t>()[i];
        case ElementType::Int32: return data<int32_t>()[i];
        case ElementType::Int16: return data<int16_t>()[i];
        case ElementType::Int8:
        case ElementType::Int4: return data<int8_t>()[i];
        case ElementType::UInt8:
        case ElementType::UInt4: return data<uint8_t>()[i];
        case ElementType::Bool: return data<uint8_t>()[i] ? 1 : 0;
        case ElementType::UInt16: return data<uint16_t>()[i];
        case ElementType::UInt32: return data<uint32_t>()[i];
        // Values above the int64 range come out negative.
        case ElementType::UInt64: return static_cast<int64_t>(data<uint64_t>()[i]);
        default: return static_cast<int64_t>(numberAt(i));
    }
}

// Values of float types are truncated toward zero.
Shape Tensor::integers() const {
    Shape values(static_cast<size_t>(count_));
    for (int64_t i = 0; i < count_; ++i) values[static_cast<size_t>(i)] = integerAt(i);
    return values;
}

}  // namespace onnxgraph
