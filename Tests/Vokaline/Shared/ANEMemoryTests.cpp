/*
 * Covers the aligned multi-array helpers, the buffer pool built on them, the zero-copy feature
 * provider and the reset helper. Aligned arrays start on a 64-byte boundary, are zero-filled and
 * pad their innermost dimension to a multiple of 16 elements, so logical index and storage
 * position differ. Most tests fill arrays by logical index with setLogical and read them back
 * through value() to show that each helper follows the strides. ANEMemoryUtils reports failures as
 * ANEMemoryError, reduced to its kind by memoryErrorKind, while ANEMemoryOptimizer reports them as
 * DiarizerError.
 */
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/DiarizerError.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::ANEMemoryUtils;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;
using Shape = std::vector<int64_t>;

namespace {

// Every storage byte of an aligned array (row padding included).
std::vector<uint8_t> storageBytes(const MLMultiArray& array, size_t bytes) {
    const auto* data = static_cast<const uint8_t*>(array.dataPointer());
    return {data, data + bytes};
}

// Element i gets first + i, so a read value names its logical index: with the default start,
// element 16 holds 17.
void setLogical(MLMultiArray& array, float first = 1) {
    for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, first + static_cast<double>(i));
}

// Only ANEMemoryError is caught; if work returns normally the test is marked failed and
// invalidShape is returned just to have a value.
ANEMemoryError::Kind memoryErrorKind(const std::function<void()>& work) {
    try {
        work();
    } catch (const ANEMemoryError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ANEMemoryError";
    return ANEMemoryError::Kind::invalidShape;
}

}  // namespace

TEST(ANEMemoryUtils, StridesAndAlignedSizes) {
    // An innermost 20 is padded to 32, so the middle stride is 32 and the outer one 3 × 32 = 96;
    // 32 is already a multiple of 16 and stays.
    EXPECT_EQ(calculateOptimalStrides({2, 3, 20}), (Shape{96, 32, 1}));
    EXPECT_EQ(calculateOptimalStrides({4, 32}), (Shape{32, 1}));
    EXPECT_EQ(calculateOptimalStrides({5}), (Shape{1}));
    EXPECT_EQ(calculateOptimalStrides({}), Shape{});

    struct Case {
        Shape shape;
        Type type;
        size_t bytes;
    };
    // Byte counts follow the padded strides and round up to 64: {3} Float32 is 12 bytes and
    // becomes 64, {2, 20} Float32 is 2 × 32 × 4 = 256, {2, 3, 20} Float16 is 2 × 96 × 2 = 384.
    for (const Case& c : std::vector<Case>{{{3}, Type::Float32, 64},
                                           {{2, 20}, Type::Float32, 256},
                                           {{2, 3, 20}, Type::Float16, 384},
                                           {{}, Type::Float32, 64},
                                           {{2, 16}, Type::Double, 256}}) {
        // Dirty the heap first so zeroing is what makes the bytes 0.
        for (int i = 0; i < 4; ++i) {
            void* junk = std::malloc(c.bytes);
            std::memset(junk, 0xAB, c.bytes);
            std::free(junk);
        }
        const auto array = createAlignedArray(c.shape, c.type, true);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
        EXPECT_EQ(array->strides(), calculateOptimalStrides(c.shape));
        // Every allocated byte, padding included, must read zero when zero-filling is asked for.
        const auto bytes = storageBytes(*array, c.bytes);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            << ::testing::PrintToString(c.shape);
    }
    EXPECT_EQ(getElementSize(Type::Float16), 2);
    EXPECT_EQ(getElementSize(Type::Double), 8);
    EXPECT_EQ(getElementSize(Type::Int32), 4);
}

TEST(ANEMemoryUtils, AbsurdShapesFailAsAllocations) {
    const int64_t huge = int64_t{1} << 40;
    // The last one fits the byte count (4 TiB) but no machine running this.
    const int64_t wide = int64_t{1} << 20;
    // Each shape must end as allocationFailed: the first, second and fourth overflow a 64-bit
    // count, {-1, 4} has a negative dimension and {wide, wide} is only too large.
    for (const Shape& shape :
         std::vector<Shape>{{huge, huge}, {huge, huge, 16}, {-1, 4}, {int64_t{1} << 61, 8}, {wide, wide}})
        EXPECT_EQ(memoryErrorKind([&] { createAlignedArray(shape, Type::Float32, true); }),
                  ANEMemoryError::Kind::allocationFailed)
            << ::testing::PrintToString(shape);
}

TEST(ANEMemoryUtils, StrideAwareCopyAndViews) {
    const auto padded = createAlignedArray({2, 3, 20}, Type::Float32, true);
    setLogical(*padded);
    MLMultiArray contiguous({2, 3, 20}, Type::Float32);
    // Copying from the padded array into a contiguous one and back must keep each logical element,
    // so the copy has to walk both arrays' strides.
    strideAwareCopy(*padded, contiguous);
    for (int64_t i = 0; i < contiguous.count(); ++i) ASSERT_EQ(contiguous.value(i), padded->value(i)) << i;

    const auto back = createAlignedArray({2, 3, 20}, Type::Float32, true);
    strideAwareCopy(contiguous, *back);
    for (int64_t i = 0; i < back->count(); ++i) ASSERT_EQ(back->value(i), padded->value(i)) << i;

    // Mismatched shapes or types are left alone.
    MLMultiArray other({2, 3, 21}, Type::Float32);
    strideAwareCopy(*padded, other);
    EXPECT_EQ(other.value(0), 0.0);
    MLMultiArray halves({2, 3, 20}, Type::Float16);
    strideAwareCopy(*padded, halves);
    EXPECT_EQ(halves.value(5), 0.0);

    // A view shares the memory and keeps its source alive.
    auto source = createAlignedArray({64}, Type::Float32, true);
    setLogical(*source);
    // The view starts 16 floats into source and covers 2 × 16 elements, so its element 0 is source
    // element 16, holding 17, and its element 31 is source element 47.
    auto view = createZeroCopyView(source, 16, {2, 16});
    EXPECT_EQ(view->dataPointer(), static_cast<float*>(source->dataPointer()) + 16);
    EXPECT_EQ(view->value(0), 17.0);
    view->setValue(int64_t{31}, -1.0);
    EXPECT_EQ(source->value(47), -1.0);
    const std::weak_ptr<MLMultiArray> watch = source;
    // Dropping the last named owner leaves source alive, because the view holds a share of it and
    // still reads 18.
    source.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(view->value(1), 18.0);
    // The view has 32 elements; offset 1 plus 32 needs 33, and a negative offset is refused too,
    // both as invalidShape.
    EXPECT_EQ(memoryErrorKind([&] { createZeroCopyView(view, 1, {2, 16}); }), ANEMemoryError::Kind::invalidShape);
    EXPECT_EQ(memoryErrorKind([&] { createZeroCopyView(view, -1, {4}); }), ANEMemoryError::Kind::invalidShape);
}

TEST(ANEMemoryUtils, HalfPrecisionByLogicalIndex) {
    const auto source = createAlignedArray({3, 5}, Type::Float32, true);
    // 1 + 2^-11 lies halfway between the halves 1 and 1 + 2^-10 and rounds to the even 1; 1 +
    // 3·2^-11 rounds up to 1 + 2^-9; 65520 lies halfway between the largest half, 65504, and
    // 65536, and becomes infinity.
    const std::vector<float> values = {1.0f + std::ldexp(1.0f, -11), 1.0f + 3 * std::ldexp(1.0f, -11), 65520.0f, -2.5f,
                                       0.0f};
    for (int64_t row = 0; row < 3; ++row)
        for (int64_t column = 0; column < 5; ++column) source->setValue({row, column}, values[column] * (row + 1));
    const auto half = convertToFloat16(*source);
    EXPECT_EQ(half->dataType(), Type::Float16);
    EXPECT_EQ(half->shape(), (Shape{3, 5}));
    EXPECT_EQ(half->value(int64_t{0}), 1.0);
    EXPECT_EQ(half->value(int64_t{1}), 1.0 + std::ldexp(1.0, -9));
    EXPECT_TRUE(std::isinf(half->value(int64_t{2})));
    // With the source's row stride of 16, row 1 starts at storage element 16, not 5, so a
    // conversion that ignored strides would fail these rows.
    for (int64_t row = 0; row < 3; ++row) EXPECT_EQ(half->value({row, 3}), -2.5 * (row + 1)) << row;

    MLMultiArray int32({4}, Type::Int32);
    // Only Float32 input converts: Int32 and an array already in Float16 are refused as
    // unsupportedDataType.
    EXPECT_EQ(memoryErrorKind([&] { convertToFloat16(int32); }), ANEMemoryError::Kind::unsupportedDataType);
    EXPECT_EQ(memoryErrorKind([&] { convertToFloat16(*half); }), ANEMemoryError::Kind::unsupportedDataType);
}

TEST(ANEMemoryOptimizer, PoolKeepsMatchingBuffersAndReplacesOthers) {
    ANEMemoryOptimizer optimizer;
    // Buffers are looked up by name; a hit with the same shape and type returns the very same
    // array with its contents.
    const auto first = optimizer.getPooledBuffer("mel", {1, 80}, Type::Float32);
    first->setValue(int64_t{3}, 7.0);
    const auto again = optimizer.getPooledBuffer("mel", {1, 80}, Type::Float32);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->value(3), 7.0);

    // A new shape replaces the entry with a fresh, zeroed array, which later requests with that
    // shape then get.
    const auto reshaped = optimizer.getPooledBuffer("mel", {1, 96}, Type::Float32);
    EXPECT_NE(reshaped, first);
    EXPECT_EQ(reshaped->value(3), 0.0);
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 96}, Type::Float32), reshaped);
    EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 96}, Type::Int32), reshaped);

    // initializePooledBuffer stores its new array under the name, so the next matching get returns
    // it.
    const auto fresh = optimizer.initializePooledBuffer("mel", {1, 96}, Type::Int32);
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 96}, Type::Int32), fresh);

    // A failed creation leaves the entry as it was.
    const int64_t huge = int64_t{1} << 40;
    // The ANEMemoryError of the failed allocation reaches callers as DiarizerError, and the pool
    // keeps fresh.
    EXPECT_THROW(optimizer.getPooledBuffer("mel", {huge, huge}, Type::Float32), DiarizerError);
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 96}, Type::Int32), fresh);
    try {
        optimizer.createAlignedArray({huge, huge}, Type::Float32);
        ADD_FAILURE();
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::memoryAllocationFailed);
        EXPECT_STREQ(error.what(), "Failed to allocate ANE-aligned memory.");
    }
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 96}, Type::Int32), fresh);
}

TEST(ANEMemoryOptimizer, OptimizedCopy) {
    const ANEMemoryOptimizer optimizer;
    std::vector<float> samples(20);
    std::iota(samples.begin(), samples.end(), 1.0f);
    struct Case {
        size_t samples;
        int64_t offset;
        bool pad;
        std::vector<float> expected;
    };
    const float o = -9;  // untouched
    // Ten samples at offset 4 fill elements 4 to 13; padding zeroes 14 and 15, without it they
    // stay untouched. Twenty samples are cut to the 12 that fit after offset 4. An empty copy, an
    // offset past the end and a negative offset change nothing.
    const std::vector<Case> cases = {
        {10, 4, true, {o, o, o, o, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}},
        {10, 4, false, {o, o, o, o, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, o, o}},
        {20, 4, true, {o, o, o, o, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {0, 16, true, std::vector<float>(16, o)},
        {3, 17, true, std::vector<float>(16, o)},
        {3, -1, true, std::vector<float>(16, o)},
    };
    for (const Case& c : cases) {
        MLMultiArray destination({16}, Type::Float32);
        destination.fill(o);
        optimizer.optimizedCopy(std::span(samples).first(c.samples), destination, c.offset, c.pad);
        for (int64_t i = 0; i < 16; ++i)
            EXPECT_EQ(destination.value(i), c.expected[i]) << c.samples << "@" << c.offset << " element " << i;
    }
    // A Float16 destination is not written: its first element keeps the 2 it was filled with.
    MLMultiArray half({16}, Type::Float16);
    half.fill(2);
    optimizer.optimizedCopy(samples, half, 0, true);
    EXPECT_EQ(half.value(0), 2.0);
}

TEST(ANEMemoryOptimizer, ViewBounds) {
    const ANEMemoryOptimizer optimizer;
    auto source = createAlignedArray({4, 16}, Type::Float32, true);
    setLogical(*source);
    // Rows 16 wide need no padding, so the 64 floats are contiguous and a 48-element view at
    // offset 16 reads 17 to 64.
    const auto exact = optimizer.createZeroCopyView(source, {48}, 16);
    EXPECT_EQ(exact->value(0), 17.0);
    EXPECT_EQ(exact->value(47), 64.0);
    // 16 + 48 fits the 64 elements exactly; offset 17, or 65 elements from 0, overrun and are
    // refused.
    EXPECT_THROW(optimizer.createZeroCopyView(source, {48}, 17), DiarizerError);
    try {
        optimizer.createZeroCopyView(source, {65}, 0);
        ADD_FAILURE();
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::invalidArrayBounds);
        EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
    }
    // A padded view of 40 elements over 40 would reach element 52 of a 48-element allocation.
    auto forty = createAlignedArray({40}, Type::Float32, true);
    EXPECT_THROW(optimizer.createZeroCopyView(forty, {2, 20}, 0), DiarizerError);
    EXPECT_NO_THROW(optimizer.createZeroCopyView(forty, {40}, 0));
}

TEST(ZeroCopyDiarizerFeatureProvider, ChainAndBatch) {
    const auto a = std::make_shared<MLMultiArray>(Shape{1}, Type::Float32);
    const auto b = std::make_shared<MLMultiArray>(Shape{2}, Type::Float32);
    const auto c = std::make_shared<MLMultiArray>(Shape{3}, Type::Float32);
    const ZeroCopyDiarizerFeatureProvider output({{"embedding", a}});
    // chain puts the named output of one provider under a new input name, among the given inputs.
    const auto chained =
        ZeroCopyDiarizerFeatureProvider::chain(output, "embedding", "input", {{"input", b}, {"mask", c}});
    ASSERT_TRUE(chained);
    // The chained input is the output array a itself, replacing the b passed for input, while mask
    // passes through as c.
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue(), a);
    EXPECT_EQ(chained->featureValue("mask")->multiArrayValue(), c);
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "input"), nullptr);
    EXPECT_EQ(ZeroCopyFeatureProvider::chain(output, "missing", "input"), nullptr);
    EXPECT_EQ(chained->featureValue("other"), std::nullopt);

    // Three waveforms and two masks give two providers, each pairing the waveform and mask of its
    // index.
    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({a, b, c}, {c, b});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_EQ(batch[0]->featureValue("waveform")->multiArrayValue(), a);
    EXPECT_EQ(batch[0]->featureValue("mask")->multiArrayValue(), c);
}

TEST(MultiArrayHelpers, ResetFillsLogicalElementsOnly) {
    MLMultiArray seven({7}, Type::Float32);
    reset(seven, 0.5);
    for (int64_t i = 0; i < 7; ++i) EXPECT_EQ(seven.value(i), 0.5);

    // Padded rows: the second row is filled too, the padding stays.
    const auto padded = createAlignedArray({2, 20}, Type::Float32, true);
    // Logical elements 0 to 39 read 0.5, so row 1 is filled through its stride of 32.
    reset(*padded, 0.5);
    for (int64_t i = 0; i < 40; ++i) ASSERT_EQ(padded->value(i), 0.5) << i;
    // Raw float 20 lies in row 0's padding, after logical element 19, and keeps the allocation's
    // zero.
    EXPECT_EQ(static_cast<const float*>(padded->dataPointer())[20], 0.0f);

    MLMultiArray integers({3}, Type::Int32);
    // In an Int32 array 2.7 is stored as 2.
    reset(integers, 2.7);
    EXPECT_EQ(integers.value(2), 2.0);
    MLMultiArray halves({3}, Type::Float16);
    halves.fill(1);
    reset(halves, 0.5);
    EXPECT_EQ(halves.value(0), 1.0);
    // Prefetch must just return, for a Float16 array and for an empty one.
    prefetchToNeuralEngine(halves);
    prefetchToNeuralEngine(MLMultiArray({0}, Type::Float32));
}
