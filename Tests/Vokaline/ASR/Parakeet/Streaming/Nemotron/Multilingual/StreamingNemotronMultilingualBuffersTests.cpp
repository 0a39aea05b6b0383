/*
 * Tests the static buffer helpers of StreamingNemotronMultilingualAsrManager on arrays laid out in
 * caller memory. The helpers covered are the mel splice that puts a cached tail ahead of a new
 * chunk, the cut that keeps that tail, the per-step copies out of encoder outputs, the argmax over
 * logits, and the preprocessor run with shared input buffers. Source fills each element with a
 * value that encodes its own position, so reading the wrong axis, ignoring strides or misreading
 * the element type shows up as a wrong number. processingFailureOf turns a processingFailed
 * ASRError into its message, so refusals are compared as text.
 */
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;
using lorvane::testing::infinity;
using lorvane::testing::notANumber;

namespace {

// A [1, rows, columns] array of `type` in caller memory with element (a, b) =
// 1000 a + b + 1; `padded` lays it out column-major with spare rows, so a
// reader that ignores strides or types sees other values.
struct Source {
    // Sized at columns × (rows + 3) + 8 doubles, which covers the largest padded offset for any
    // element width up to 8 bytes. It is filled with -7 so no spare slot can equal a written
    // value, which is always at least 1.
    std::vector<double> memory;  // wide enough for every type
    std::shared_ptr<MLMultiArray> array;

    Source(int64_t rows, int64_t columns, MLMultiArrayDataType type = MLMultiArrayDataType::Float32,
           bool padded = false)
        : memory(static_cast<size_t>(columns * (rows + 3) + 8), -7.0) {
        // The padded strides make the row axis contiguous and step rows + 3 between columns.
        // Element (a, b) therefore sits at a + b (rows + 3); for 5 rows that puts (2, 11) at
        // offset 90.
        const std::vector<int64_t> strides = padded ? std::vector<int64_t>{columns * (rows + 3), 1, rows + 3}
                                                    : std::vector<int64_t>{rows * columns, columns, 1};
        array = std::make_shared<MLMultiArray>(memory.data(), std::vector<int64_t>{1, rows, columns}, type, strides);
        // The test relies on setValue following the strides and converting to the array's type, so
        // the same logical values land in every layout and type.
        for (int64_t a = 0; a < rows; ++a)
            for (int64_t b = 0; b < columns; ++b) array->setValue({0, a, b}, static_cast<double>(1000 * a + b + 1));
    }
};

float bufferValue(const MLMultiArray& array, int64_t a, int64_t b) {
    return static_cast<float>(array.value({0, a, b}));
}

// Returns the ASRError's message, or "(no error)" when work returns normally. Any other exception
// propagates and fails the test.
std::string processingFailureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.what();
    }
    return "(no error)";
}

TEST(StreamingNemotronMultilingualBuffers, MelSpliceAndCut) {
    // F mel rows, L total frames and C cache frames. The output is [1, F, L], with the cache or
    // zeros in the first C columns and at most the chunk's first L − C = 7 columns after it.
    constexpr int64_t F = 3, L = 16, C = 9;
    const Source chunk(5, 20, MLMultiArrayDataType::Float32, true);  // two rows more than F
    const Source cache(5, 4);                                        // k = 4 < C
    const Source shortChunk(3, 5);                                   // m = 5 < L - C

    struct Case {
        const char* name;
        const MLMultiArray* cache;
        const MLMultiArray& chunk;
        std::function<float(int64_t f, int64_t t)> expected;
    };
    // In the second case the 4-column cache fills columns 0 to 3, and columns 4 to 8 stay zero. In
    // the third case the 5-column chunk fills columns 9 to 13, and columns 14 and 15 stay zero.
    const std::vector<Case> cases = {
        {"no cache, long chunk cut at L - C", nullptr, *chunk.array,
         [](int64_t f, int64_t t) { return t < C ? 0.0f : 1000.0f * f + (t - C) + 1; }},
        {"short cache then zeros up to C", cache.array.get(), *chunk.array,
         [](int64_t f, int64_t t) { return t < 4   ? 1000.0f * f + t + 1
                                           : t < C ? 0.0f
                                                   : 1000.0f * f + (t - C) + 1; }},
        {"short chunk leaves zeros from C + m", nullptr, *shortChunk.array,
         [](int64_t f, int64_t t) { return t >= C && t < C + 5 ? 1000.0f * f + (t - C) + 1 : 0.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = Manager::prependMelCachePure(c.cache, c.chunk, L, F, C);
        ASSERT_EQ(out->shape(), (std::vector<int64_t>{1, F, L}));
        for (int64_t f = 0; f < F; ++f)
            for (int64_t t = 0; t < L; ++t) ASSERT_EQ(bufferValue(*out, f, t), c.expected(f, t)) << f << ", " << t;
    }

    // The cut keeps only the first F rows and the last C = 9 of 20 columns (11 to 19), so row 2,
    // column j holds 2000 + (11 + j) + 1. A chunk with only 5 columns is kept whole.
    const auto last = Manager::extractMelCachePure(*chunk.array, F, C);
    ASSERT_EQ(last->shape(), (std::vector<int64_t>{1, F, C}));
    for (int64_t j = 0; j < C; ++j) EXPECT_EQ(bufferValue(*last, 2, j), 2000 + 11 + j + 1);
    const auto all = Manager::extractMelCachePure(*shortChunk.array, F, C);
    ASSERT_EQ(all->shape(), (std::vector<int64_t>{1, F, 5}));
    EXPECT_EQ(bufferValue(*all, 1, 0), 1001);
    EXPECT_EQ(bufferValue(*all, 1, 4), 1005);

    // The instance forms use the configuration's F, L and C and the stream's (absent) cache.
    const Manager manager;
    // A default-constructed manager has no stored mel cache, so its instance forms must match the
    // pure forms given a null cache. They are compared byte for byte as 4-byte Float32 elements.
    const auto config = manager.config();
    const Source melChunk(config.melFeatures, config.chunkMelFrames);
    const auto spliced = manager.prependMelCache(*melChunk.array);
    const auto pure = Manager::prependMelCachePure(nullptr, *melChunk.array, config.totalMelFrames, config.melFeatures,
                                                   config.preEncodeCache);
    ASSERT_EQ(spliced->shape(), pure->shape());
    EXPECT_EQ(std::memcmp(spliced->dataPointer(), pure->dataPointer(), static_cast<size_t>(pure->count()) * 4), 0);
    const auto cut = manager.extractMelCache(*melChunk.array);
    const auto pureCut = Manager::extractMelCachePure(*melChunk.array, config.melFeatures, config.preEncodeCache);
    ASSERT_EQ(cut->shape(), pureCut->shape());
    EXPECT_EQ(std::memcmp(cut->dataPointer(), pureCut->dataPointer(), static_cast<size_t>(cut->count()) * 4), 0);
}

TEST(StreamingNemotronMultilingualBuffers, MelSpliceRefusesWhatDoesNotFit) {
    const Source chunk(3, 20);
    const Source longCache(3, 17);
    MLMultiArray flat({3, 20}, MLMultiArrayDataType::Float32);
    // Refusals covered: a cache longer than the total, melFeatures below 1, a negative cache
    // length, a chunk with fewer rows than melFeatures, a cache wider than L (17 > 16), and a
    // rank-2 chunk, whose message also prints the type code. The cut refuses too few rows as well.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { Manager::prependMelCachePure(nullptr, *chunk.array, 121, 3, 130); },
         "Mel splice: preEncodeCache 130 exceeds totalMelFrames 121"},
        {[&] { Manager::prependMelCachePure(nullptr, *chunk.array, 16, 0, 9); },
         "Mel splice: melFeatures 0 is below 1"},
        {[&] { Manager::prependMelCachePure(nullptr, *chunk.array, 16, 3, -1); },
         "Mel splice: preEncodeCache -1 is negative"},
        {[&] { Manager::prependMelCachePure(nullptr, *chunk.array, 16, 4, 9); },
         "Mel splice: chunk mel [1, 3, 20] has fewer than 4 rows"},
        {[&] { Manager::prependMelCachePure(longCache.array.get(), *chunk.array, 16, 3, 9); },
         "Mel splice: mel cache [1, 3, 17] has more than 16 frames"},
        {[&] { Manager::prependMelCachePure(nullptr, flat, 16, 3, 9); },
         "Mel splice: chunk mel (shape [3, 20], type 65568) is not a rank-3 batch-1 array"},
        {[&] { Manager::extractMelCachePure(*chunk.array, 5, 9); },
         "Mel cache cut: chunk mel [1, 3, 20] has fewer than 5 rows"},
    };
    for (const auto& [work, message] : cases) EXPECT_EQ(processingFailureOf(work), "ASR processing failed: " + message);
}

TEST(StreamingNemotronMultilingualBuffers, StepCopiesReadTheRightAxisOfAnyLayoutAndType) {
    // Step 2 of encoded is column 2, holding 1000 i + 3. Step 2 of encoder_proj is row 2, holding
    // 2000 + i + 1. Every type and both layouts must give these values in the Float32 step arrays.
    constexpr int64_t D = 3, T = 4, P = 5;
    for (const auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16, MLMultiArrayDataType::Double,
                            MLMultiArrayDataType::Int32}) {
        for (const bool padded : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(type)) + (padded ? " padded" : " contiguous"));
            const Source encoded(D, T, type, padded);      // [1, D, T]: step t is column t
            const Source encoderProj(T, P, type, padded);  // [1, T, P]: step t is row t
            MLMultiArray step({1, D, 1}, MLMultiArrayDataType::Float32);
            MLMultiArray projStep({1, 1, P}, MLMultiArrayDataType::Float32);
            Manager::fillEncoderStep(step, *encoded.array, 2);
            Manager::fillEncoderProjStep(projStep, *encoderProj.array, 2);
            const auto extracted = Manager::extractEncoderStep(*encoded.array, 2);
            const auto extractedProj = Manager::extractEncoderProjStep(*encoderProj.array, 2);
            EXPECT_EQ(extracted->shape(), (std::vector<int64_t>{1, D, 1}));
            EXPECT_EQ(extractedProj->shape(), (std::vector<int64_t>{1, 1, P}));
            for (int64_t i = 0; i < D; ++i) {
                EXPECT_EQ(step.value(i), 1000 * i + 3);
                EXPECT_EQ(extracted->value(i), 1000 * i + 3);
            }
            for (int64_t i = 0; i < P; ++i) {
                EXPECT_EQ(projStep.value(i), 2000 + i + 1);
                EXPECT_EQ(extractedProj->value(i), 2000 + i + 1);
            }
        }
    }

    // The slice keeps step 0 of a [1, 640, 2] output. Element (a, 0) holds 1000 a + 1, so the last
    // of the 640 values is 639001.
    const Source decoderOut(640, 2, MLMultiArrayDataType::Float32, true);
    const auto slice = Manager::sliceDecoderOutput(*decoderOut.array);
    EXPECT_EQ(slice->shape(), (std::vector<int64_t>{1, 640, 1}));
    EXPECT_EQ(slice->value(0), 1);
    EXPECT_EQ(slice->value(639), 639001);
}

TEST(StreamingNemotronMultilingualBuffers, StepCopiesRefuseOutOfRangeSteps) {
    const Source encoded(3, 4);
    const Source noSteps(3, 0);
    MLMultiArray small({1, 2, 1}, MLMultiArrayDataType::Float32);
    MLMultiArray step({1, 3, 1}, MLMultiArrayDataType::Float32);
    // Steps must lie in [0, T), and the destination must hold at least D (or P) elements.
    // fillEncoderProjStep reads encoded's [1, 3, 4] as [1, T, P], so step 3 is out of range and P
    // = 4 does not fit a 3-element destination.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { Manager::fillEncoderStep(step, *encoded.array, 4); },
         "Encoder step: step 4 is outside encoded [1, 3, 4]"},
        {[&] { Manager::fillEncoderStep(step, *encoded.array, -1); },
         "Encoder step: step -1 is outside encoded [1, 3, 4]"},
        {[&] { Manager::fillEncoderStep(small, *encoded.array, 0); },
         "Encoder step: destination [1, 2, 1] holds fewer than 3 elements"},
        {[&] { Manager::fillEncoderProjStep(step, *encoded.array, 3); },
         "Encoder projection step: step 3 is outside encoder_proj [1, 3, 4]"},
        {[&] { Manager::fillEncoderProjStep(step, *encoded.array, 0); },
         "Encoder projection step: destination [1, 3, 1] holds fewer than 4 elements"},
        {[&] { Manager::sliceDecoderOutput(*noSteps.array); },
         "Decoder output slice: decoder output (shape [1, 3, 0], type 65568) is not a rank-3 batch-1 array with a "
         "step"},
    };
    for (const auto& [work, message] : cases) EXPECT_EQ(processingFailureOf(work), "ASR processing failed: " + message);
}

TEST(StreamingNemotronMultilingualBuffers, FindMaxIndexTakesTheFirstLargestAndNeverNaN) {
    // The first index of the largest value wins. NaN wins only when every value is NaN, an empty
    // input gives 0, and an all −infinity row gives 0.
    const std::vector<std::pair<std::vector<float>, size_t>> cases = {
        {{0.1f, 0.9f, 0.9f}, 1},     {{}, 0}, {{notANumber, 0.5f}, 1}, {{notANumber, notANumber, notANumber}, 0},
        {{-infinity, -infinity}, 0},
    };
    for (const auto& [values, expected] : cases) {
        MLMultiArray logits({static_cast<int64_t>(values.size())}, MLMultiArrayDataType::Float32);
        for (size_t i = 0; i < values.size(); ++i) logits.setValue(static_cast<int64_t>(i), values[i]);
        EXPECT_EQ(Manager::findMaxIndex(logits), expected);
    }

    // Long random runs against the plain scan: NaN, both zeros, infinities and
    // repeated values at every offset within the vector lanes.
    const std::vector<float> pool = {notANumber, 0.0f, -0.0f, -infinity, infinity, 1.5f, -1.5f, 3.0f, 3.0f, -7.0f};
    std::mt19937 random(3);
    // Counts sit just below and above 16 and 32, plus one long row. kinds limits each round to a
    // prefix of the pool, so ties and runs of NaN are frequent.
    for (const size_t count : {1u, 15u, 31u, 33u, 100u, 13088u}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<float> row(count);
            const size_t kinds = 1 + random() % pool.size();
            for (float& value : row) value = pool[random() % kinds];
            // The reference scan uses a strict > starting from −infinity. The first largest value
            // therefore stays, and NaN, which compares false, never replaces it.
            size_t expected = 0;
            float maximum = -infinity;
            for (size_t i = 0; i < count; ++i)
                if (row[i] > maximum) maximum = row[i], expected = i;
            MLMultiArray logits({static_cast<int64_t>(count)}, MLMultiArrayDataType::Float32);
            std::copy(row.begin(), row.end(), static_cast<float*>(logits.dataPointer()));
            ASSERT_EQ(Manager::findMaxIndex(logits), expected) << count << " values, round " << round;
        }
    }

    // The same 41 values as [1, 1, 1, V], as [V], padded and as Float16 (a
    // difference Float32 keeps but Float16 rounds away: the tie goes to the lower index).
    std::vector<float> values(41, 0.0f);
    values[30] = 2.0f;
    values[35] = 2.0f + 1.0f / 1024.0f;
    MLMultiArray flat({41}, MLMultiArrayDataType::Float32);
    MLMultiArray shaped({1, 1, 1, 41}, MLMultiArrayDataType::Float32);
    std::vector<float> paddedMemory(82, 99.0f);
    // Strides {82, 2} place element i at offset 2i, so the odd slots keep 99.0, and only a reader
    // that follows the stride skips them.
    MLMultiArray padded(paddedMemory.data(), {1, 41}, MLMultiArrayDataType::Float32, {82, 2});
    MLMultiArray half({1, 1, 1, 41}, MLMultiArrayDataType::Float16);
    for (int64_t i = 0; i < 41; ++i) {
        flat.setValue(i, values[i]);
        shaped.setValue(i, values[i]);
        padded.setValue(i, values[i]);
        half.setValue(i, values[i]);
    }
    EXPECT_EQ(Manager::findMaxIndex(flat), 35u);
    EXPECT_EQ(Manager::findMaxIndex(shaped), 35u);
    std::vector<float> scratch;
    EXPECT_EQ(Manager::findMaxIndex(padded, &scratch), 35u);  // the padding's 99s are not logits
    EXPECT_EQ(half.value(35), 2.0);                           // 2 + 1/1024 rounds to 2 in Float16
    EXPECT_EQ(Manager::findMaxIndex(half), 30u);
}

// Loaded once per process, so every test below shares the same preprocessor object.
std::shared_ptr<coreml::MLModel> preprocessor() {
    static const auto model = coreml::MLModel::load(std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) /
                                                    "NemotronMultilingual" / "Services" / "Preprocessor.mlmodelc");
    return model;
}

TEST(StreamingNemotronMultilingualBuffers, PreprocessorRunUsesTheSharedBuffersOnlyForTheirLength) {
    std::vector<float> samples(480);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    auto audio = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 480}, MLMultiArrayDataType::Float32);
    auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);

    // The 480 samples match the shared audio buffer's [1, 480] shape. The samples and their length
    // are therefore written into the shared buffers and fed from them, which is why both hold the
    // input afterwards. 480 samples give 3 mel columns and 320 give 2, one per 160 samples.
    const auto mel = Manager::runPreprocessorPure(samples, *preprocessor(), audio, length);
    ASSERT_NE(mel, nullptr);
    EXPECT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, 3}));
    EXPECT_EQ(mel->value({0, 5, 2}), 325);  // column f, row r holds sample 160 f + r
    EXPECT_EQ(audio->value(479), 479);
    EXPECT_EQ(length->value(0), 480);

    // Another length, or no length buffer: fresh arrays, the shared ones untouched.
    const std::vector<float> other(320, 1.0f);
    for (const auto& lengthBuffer : {length, std::shared_ptr<MLMultiArray>()}) {
        const auto shortMel = Manager::runPreprocessorPure(other, *preprocessor(), audio, lengthBuffer);
        EXPECT_EQ(shortMel->shape(), (std::vector<int64_t>{1, 128, 2}));
        EXPECT_EQ(audio->value(0), 0);
        EXPECT_EQ(length->value(0), 480);
    }
    const auto withoutBuffers = Manager::runPreprocessorPure(samples, *preprocessor(), nullptr, nullptr);
    EXPECT_EQ(withoutBuffers->value({0, 5, 2}), 325);

    const auto noMel = coreml::MLModel::load(std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronVariants" /
                                             "PreprocessorNoMel.mlmodelc");
    // A model whose output lacks the mel feature yields a null result rather than an error.
    EXPECT_EQ(Manager::runPreprocessorPure(samples, *noMel, nullptr, nullptr), nullptr);

    // The model's own error passes through (N not a multiple of 160).
    EXPECT_THROW(Manager::runPreprocessorPure(std::vector<float>(100), *preprocessor(), nullptr, nullptr),
                 coreml::MLModelError);
}

}  // namespace
