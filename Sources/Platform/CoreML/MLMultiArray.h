#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace coreml {

// Element types of a multi-array. The raw values are the platform's own and
// show up in user-visible messages ("got 65568").
enum class MLMultiArrayDataType : int32_t {
    Float16 = 65552,
    Float32 = 65568,
    Double = 65600,
    Int32 = 131104,
};

size_t byteSize(MLMultiArrayDataType type);
std::string describe(MLMultiArrayDataType type);  // "Float32", ...

// A multi-array that cannot be had: its element count, its byte size or the
// reach of its strides does not fit the address range, or the memory was
// refused. Thrown before any buffer is made.
class MLMultiArrayAllocationError : public std::bad_alloc {
public:
    explicit MLMultiArrayAllocationError(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // copies share the text without throwing
};

// An n-dimensional array of numbers with explicit strides (in elements).
// Arrays are shared by reference (std::shared_ptr<MLMultiArray>): feature
// values, models and callers hold the same object. Logical element i is the
// i-th element in row-major order of `shape`; it lives at element offset
// sum(index[d] * strides[d]) from `dataPointer()`, so padded layouts work.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    // Contiguous, zero-filled memory of its own. Throws std::invalid_argument
    // for a negative dimension and MLMultiArrayAllocationError for a size
    // that does not fit or memory that cannot be had.
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType);
    // Wraps memory the caller provides, with any strides (padded rows,
    // views into a larger array). `deallocator`, when given, runs once with
    // `data` when the array is destroyed; without one the caller keeps the
    // memory alive for as long as the array exists. Strides whose reach in
    // bytes does not fit the address range throw MLMultiArrayAllocationError
    // (and the caller keeps its memory).
    MLMultiArray(void* data, std::vector<int64_t> shape, MLMultiArrayDataType dataType, std::vector<int64_t> strides,
                 Deallocator deallocator = {});
    ~MLMultiArray();
    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<int64_t>& shape() const { return shape_; }
    const std::vector<int64_t>& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    int64_t count() const { return count_; }  // logical elements: the product of the shape
    void* dataPointer() const { return data_; }
    bool isContiguous() const;  // strides are the row-major strides of the shape

    // Element offset (from dataPointer) of a logical element.
    int64_t storageOffset(int64_t linearIndex) const;
    int64_t storageOffset(const std::vector<int64_t>& index) const;

    // Element access by logical index or by multi-index, as a double
    // (Float16 converted, Int32 exact). Out-of-range access throws
    // std::out_of_range.
    double value(int64_t linearIndex) const;
    double value(const std::vector<int64_t>& index) const;
    void setValue(int64_t linearIndex, double value);
    void setValue(const std::vector<int64_t>& index, double value);

    // Sets every logical element; padding between rows is left as it is.
    void fill(double value);

private:
    double load(int64_t offset) const;
    void store(int64_t offset, double value);

    std::vector<int64_t> shape_;
    std::vector<int64_t> strides_;
    MLMultiArrayDataType dataType_;
    int64_t count_ = 0;
    void* data_ = nullptr;
    Deallocator deallocator_;
};

// Writes every logical element of `array`, in row-major order of its shape,
// to `target` (array.count() floats), converting from any data type and
// reading through any strides.
void copyLogicalElements(const MLMultiArray& array, float* target);

}  // namespace coreml
