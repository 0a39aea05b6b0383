/*
 * Checks the fixed names and numbers the text-to-speech model relies on: the sampling temperature,
 * each language's raw name, repository folder and layer count, the model placement and precision
 * names, and the error messages. Every check compares against literal values, so renaming a raw
 * value or rewording a message breaks a test.
 */
#include "Vokaline/Hub/Catalogue/PocketTtsModelPlacement.h"
#include "Vokaline/Hub/Catalogue/PocketTtsPrecision.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <iterator>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

TEST(PocketTtsConstantsTest, TemperatureIsTheSinglePrecisionValue) {
    static_assert(std::is_same_v<decltype(PocketTtsConstants::temperature), const float>);
    EXPECT_EQ(PocketTtsConstants::temperature, static_cast<float>(0.7));
    // 0.7 has no exact binary form, so the float widened to double differs from the double
    // literal. This shows the constant is stored as a float and not as a rounded double.
    EXPECT_NE(static_cast<double>(PocketTtsConstants::temperature), 0.7);
    // Multiplying both sides avoids the fraction 12.5: samplesPerFrame = audioSampleRate * 2 / 25,
    // so audioSampleRate / samplesPerFrame comes to 12.5.
    EXPECT_EQ(PocketTtsConstants::samplesPerFrame * 25, PocketTtsConstants::audioSampleRate * 2);  // 12.5 frames/s
}

TEST(PocketTtsLanguageTest, RawValuesFoldersAndLayers) {
    struct Row {
        PocketTtsLanguage language;
        const char* raw;
        std::int64_t layers;
    };
    const Row rows[] = {
        {PocketTtsLanguage::english, "english", 6},       {PocketTtsLanguage::french24L, "french_24l", 24},
        {PocketTtsLanguage::german, "german", 6},         {PocketTtsLanguage::german24L, "german_24l", 24},
        {PocketTtsLanguage::italian, "italian", 6},       {PocketTtsLanguage::italian24L, "italian_24l", 24},
        {PocketTtsLanguage::portuguese, "portuguese", 6}, {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
        {PocketTtsLanguage::spanish, "spanish", 6},       {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
    };
    // The table must list every language in the order of allCases, because rows[i] is compared
    // with allCases[i].
    ASSERT_EQ(pocket_tts_language::allCases.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(pocket_tts_language::allCases[i], row.language);
        EXPECT_EQ(pocket_tts_language::rawValue(row.language), row.raw);
        EXPECT_EQ(pocket_tts_language::fromRawValue(row.raw), row.language);
        // Each language's folder is its raw name under "v2.1/".
        EXPECT_EQ(pocket_tts_language::repoSubdirectory(row.language), std::string("v2.1/") + row.raw);
        EXPECT_EQ(pocket_tts_language::transformerLayers(row.language), row.layers);
    }
    // Parsing is exact. Capitals, a trailing space, the empty string, "french" (only french_24l
    // exists) and the placement name "ane" are all rejected.
    for (const char* text : {"English", "french", "english ", "", "ane"}) {
        EXPECT_EQ(pocket_tts_language::fromRawValue(text), std::nullopt) << text;
    }
}

TEST(PocketTtsModelPlacementTest, RawValuesRoundTripAndNothingElseParses) {
    for (PocketTtsModelPlacement placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        EXPECT_EQ(pocket_tts_model_placement::fromRawValue(pocket_tts_model_placement::rawValue(placement)), placement);
    }
    // The raw value of aneState is hyphenated and differs from its case name.
    EXPECT_EQ(pocket_tts_model_placement::rawValue(PocketTtsModelPlacement::aneState), "ane-state");
    // Placement parsing is case-sensitive, does no trimming and rejects the case name "aneState".
    for (const char* text : {"aneState", "GPU", " gpu", ""}) {
        EXPECT_EQ(pocket_tts_model_placement::fromRawValue(text), std::nullopt) << text;
    }
    EXPECT_EQ(caseName(PocketTtsPrecision::fp16), "fp16");
    EXPECT_EQ(caseName(PocketTtsPrecision::int8), "int8");
}

TEST(PocketTTSErrorTest, Descriptions) {
    EXPECT_STREQ(PocketTTSError::modelNotFound("flowlm_step").what(), "Model flowlm_step not found");
    // An empty payload keeps the prefix, including its trailing space.
    EXPECT_STREQ(PocketTTSError::downloadFailed("").what(), "Download failed: ");
    EXPECT_STREQ(PocketTTSError::corruptedModel("x").what(), "Model x is corrupted");
    const PocketTTSError failure = PocketTTSError::processingFailed("x");
    EXPECT_STREQ(failure.what(), "Processing failed: x");
    // The kind and the unformatted payload can be read alongside the message.
    EXPECT_EQ(failure.kind(), PocketTTSError::Kind::processingFailed);
    EXPECT_EQ(failure.payload(), "x");
}

}  // namespace
}  // namespace vokaline
