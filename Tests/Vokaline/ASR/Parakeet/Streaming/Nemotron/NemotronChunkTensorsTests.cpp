#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using lorvane::testing::infinity;
using lorvane::testing::notANumber;

namespace {

TEST(NemotronChunkTensors, ArgMaxTakesTheFirstLargestAndNeverNaN) {
    struct Case {
        const char* name;
        std::vector<float> values;
        size_t expected;
    };
    std::vector<float> wide(1025, 0.0f);
    wide[700] = 3;
    wide[1024] = 3;
    std::vector<float> lanes(40, 1.0f);
    lanes[11] = 5;  // lane 3 of the second block
    lanes[3] = 5;   // lane 3 of the first block: the lower index wins
    lanes[26] = 5;
    std::vector<float> tail(19, 0.0f);
    tail[17] = 2;  // past the last whole block of eight
    std::vector<float> nanLanes(24, notANumber);
    nanLanes[13] = -2;
    const std::vector<Case> cases = {
        {"short", {1, 4, 2}, 1},
        {"tie", {1, 4, 4, 2}, 1},
        {"wide tie", wide, 700},
        {"tie across lanes", lanes, 3},
        {"tail", tail, 17},
        {"NaN first", {notANumber, 1, 0.5f}, 1},
        {"NaN lanes", nanLanes, 13},
        {"all NaN", std::vector<float>(12, notANumber), 0},
        {"minus infinity only",
         {-infinity, -infinity, -infinity, -infinity, -infinity, -infinity, -infinity, -infinity, -infinity},
         0},
        {"infinity", {0, 1, infinity, 2, 3, 4, 5, 6, 7, infinity}, 2},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nemotron::findMaxIndex(c.values.data(), c.values.size()), c.expected);
    }
}

// A [1, rows, columns] view with element (f, j) = 1000 f + j + 1, laid out
// frame-major with padding, so only stride-aware reads see the right values.
struct StridedMel {
    std::vector<float> memory;
    std::shared_ptr<MLMultiArray> array;

    StridedMel(int64_t rows, int64_t columns) : memory(static_cast<size_t>(columns * (rows + 3)), -7.0f) {
        array = std::make_shared<MLMultiArray>(memory.data(), std::vector<int64_t>{1, rows, columns},
                                               MLMultiArrayDataType::Float32,
                                               std::vector<int64_t>{columns * (rows + 3), 1, rows + 3});
        for (int64_t f = 0; f < rows; ++f)
            for (int64_t j = 0; j < columns; ++j) array->setValue({0, f, j}, static_cast<double>(1000 * f + j + 1));
    }
};

float melValue(const MLMultiArray& array, int64_t f, int64_t j) { return static_cast<float>(array.value({0, f, j})); }

TEST(NemotronChunkTensors, MelCacheGoesInFrontAndNewFramesStartAfterIt) {
    const StridedMel mel(3, 20);
    // No cache: zero columns first, then the new frames, cut to fit.
    const auto first = nemotron::prependMelCache(*mel.array, nullptr, 16, 9);
    EXPECT_EQ(first->shape(), (std::vector<int64_t>{1, 3, 16}));
    for (int64_t f = 0; f < 3; ++f)
        for (int64_t j = 0; j < 16; ++j) EXPECT_EQ(melValue(*first, f, j), j < 9 ? 0 : 1000 * f + (j - 9) + 1);

    // A mel of 5 frames leaves a cache of 5, which the next chunk puts in columns 0-4.
    const StridedMel five(3, 5);
    const auto cache = nemotron::extractMelCache(*five.array, 9);
    EXPECT_EQ(cache->shape(), (std::vector<int64_t>{1, 3, 5}));
    const auto next = nemotron::prependMelCache(*mel.array, cache.get(), 16, 9);
    for (int64_t f = 0; f < 3; ++f) {
        for (int64_t j = 0; j < 5; ++j) EXPECT_EQ(melValue(*next, f, j), 1000 * f + j + 1);
        for (int64_t j = 5; j < 9; ++j) EXPECT_EQ(melValue(*next, f, j), 0);
    }
    // Too few new frames leave zero columns at the end.
    const auto short_ = nemotron::prependMelCache(*five.array, nullptr, 16, 9);
    EXPECT_EQ(melValue(*short_, 2, 13), 2005);
    EXPECT_EQ(melValue(*short_, 2, 14), 0);
    // A longer mel keeps its last nine frames.
    const auto last = nemotron::extractMelCache(*mel.array, 9);
    EXPECT_EQ(last->shape(), (std::vector<int64_t>{1, 3, 9}));
    EXPECT_EQ(melValue(*last, 1, 0), 1012);
    EXPECT_EQ(melValue(*last, 2, 8), 2020);
}

TEST(NemotronChunkTensors, StepsAreReadThroughStridesAndTypes) {
    // [1, 4, 3] Float16 laid out time-major with padding.
    std::vector<uint16_t> halves(3 * 6, 0xFFFF);
    MLMultiArray encoded(halves.data(), {1, 4, 3}, MLMultiArrayDataType::Float16, {18, 1, 6});
    for (int64_t i = 0; i < 4; ++i)
        for (int64_t t = 0; t < 3; ++t) encoded.setValue({0, i, t}, static_cast<double>(10 * i + t));
    MLMultiArray step({1, 4, 1}, MLMultiArrayDataType::Float32);
    nemotron::extractEncoderStep(encoded, 2, step);
    EXPECT_EQ(std::vector<double>({step.value(0), step.value(1), step.value(2), step.value(3)}),
              (std::vector<double>{2, 12, 22, 32}));

    const StridedMel decoderOut(3, 2);
    MLMultiArray slice({1, 3, 1}, MLMultiArrayDataType::Float32);
    nemotron::sliceDecoderOutput(*decoderOut.array, slice);
    EXPECT_EQ(std::vector<double>({slice.value(0), slice.value(1), slice.value(2)}),
              (std::vector<double>{1, 1001, 2001}));

    const std::vector<float> samples = {0.5f, -0.25f, 3};
    const auto audio = nemotron::createAudioArray(samples);
    EXPECT_EQ(audio->shape(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(audio->value(2), 3);
}

}  // namespace
