/*
 * Tests the helpers that turn token ids and latents into model inputs. embedTokens looks each id
 * up as a 1024-wide row of the text embedding table; it clamps ids outside the table and logs each
 * clamp. The start-array helpers copy the first 32 values into Float32 arrays and fail on shorter
 * input. A synthetic table whose rows encode their own index makes each looked-up row
 * identifiable.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/FailureText.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace vokaline::PocketTtsSynthesizer {
namespace {

using lorvane::testing::failureOf;

using Ids = std::vector<std::int64_t>;

// `rows` rows of 1024 values; row r holds r + d / 1024 at column d.
PocketTtsConstantsBundle bundleWithRows(size_t rows) {
    // Entry i sits in row i / 1024 at column i % 1024; e.g. i = 2050 is row 2, column 2, holding 2
    // + 2/1024.
    std::vector<float> table(rows * 1024);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(i / 1024) + static_cast<float>(i % 1024) / 1024;
    return {std::vector<float>(32), std::move(table), SentencePieceTokenizer(std::span<const std::uint8_t>{}),
            std::nullopt};
}

// Expected row built with the same formula as the table, so a match proves which row embedTokens
// returned.
std::vector<float> row(float index) {
    std::vector<float> values(1024);
    for (size_t d = 0; d < values.size(); ++d) values[d] = index + static_cast<float>(d) / 1024;
    return values;
}

// Copies all count() values out in logical element order, so tests compare contents rather than
// storage.
std::vector<float> inputValues(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<size_t>(array.count()));
    coreml::copyLogicalElements(array, values.data());
    return values;
}

TEST(PocketTtsModelInputs, EmbedsEachTokenAsItsRowAndClampsTheRest) {
    platform::ScopedSystemLogRecorder log;
    const PocketTtsConstantsBundle constants = bundleWithRows(4);
    EXPECT_TRUE(embedTokens(Ids{}, constants).empty());
    // Trace: -5 clamps to row 0 and 4 clamps to row 3, the last of four; 2 and 0 map to
    // themselves. Only the two out-of-range ids are logged, in input order.
    const std::vector<std::vector<float>> rows = embedTokens(Ids{2, -5, 4, 0, 2}, constants);
    EXPECT_EQ(rows, (std::vector<std::vector<float>>{row(2), row(0), row(3), row(0), row(2)}));
    EXPECT_EQ(log->messages("PocketTtsSynthesizer"),
              (std::vector<std::string>{"Token ID -5 out of range [0, 4), clamping",
                                        "Token ID 4 out of range [0, 4), clamping"}));

    // A table without one whole row has nothing to give.
    PocketTtsConstantsBundle empty = bundleWithRows(0);
    // 1000 floats are fewer than one 1024-wide row, so no row exists. An empty id list still
    // succeeds because no lookup happens.
    empty.textEmbedTable.resize(1000);
    EXPECT_TRUE(embedTokens(Ids{}, empty).empty());
    EXPECT_EQ(failureOf([&] { embedTokens(Ids{0}, empty); }), "Processing failed: text embedding table is empty");
}

TEST(PocketTtsModelInputs, StartArraysHoldTheFirst32Values) {
    const auto nan = createNaNSequence();
    EXPECT_EQ(nan->shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(nan->dataType(), coreml::MLMultiArrayDataType::Float32);
    for (float value : inputValues(*nan)) EXPECT_TRUE(std::isnan(value));

    // 40 values from -3.5 to 35.5. Only the first 32 reach the sequence and BOS arrays, so extra
    // values are ignored rather than rejected.
    std::vector<float> latent(40);
    for (size_t i = 0; i < latent.size(); ++i) latent[i] = static_cast<float>(i) - 3.5f;
    const std::vector<float> first32(latent.begin(), latent.begin() + 32);
    const auto sequence = createSequenceFromLatent(latent);
    EXPECT_EQ(sequence->shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(inputValues(*sequence), first32);
    // The BOS embedding is a flat [32] array, unlike the [1, 1, 32] sequence built from the same
    // values.
    const auto bos = createBosEmbedding(first32);
    EXPECT_EQ(bos->shape(), (std::vector<std::int64_t>{32}));
    EXPECT_EQ(bos->dataType(), coreml::MLMultiArrayDataType::Float32);
    EXPECT_EQ(inputValues(*bos), first32);

    const std::vector<float> shortValues(31, 1.0f);
    EXPECT_EQ(failureOf([&] { createSequenceFromLatent(shortValues); }),
              "Processing failed: latent has 31 values, expected 32");
    EXPECT_EQ(failureOf([&] { createBosEmbedding({}); }), "Processing failed: BOS embedding has 0 values, expected 32");
}

}  // namespace
}  // namespace vokaline::PocketTtsSynthesizer
