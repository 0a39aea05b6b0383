/*
 * Checks that each StyleTTS2Error factory reports the expected kind and exactly the expected
 * what() text, then pins the StyleTTS2 constants that other code sizes its buffers and chunks by.
 * Each error row pairs a factory call with its kind and full message, so any change to wording,
 * punctuation or argument order fails here. The constants test checks relations between constants
 * as well as their values, so the bucket sizes, the chunk limit and the style split stay
 * consistent with each other.
 */
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <gtest/gtest.h>

using namespace vokaline;
using StyleTTS2ErrorKind = StyleTTS2Error::Kind;

TEST(StyleTTS2Error, EveryCaseHasItsExactDescription) {
    // Each tuple holds a factory call, the kind it must report and the whole message;
    // corruptedModel with an empty reason still prints the empty parentheses, so the reason is
    // wrapped as given.
    const std::vector<std::tuple<StyleTTS2Error, StyleTTS2ErrorKind, std::string>> cases = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), StyleTTS2ErrorKind::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", ""), StyleTTS2ErrorKind::corruptedModel,
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc ()"},
        {StyleTTS2Error::downloadFailed("listing refused"), StyleTTS2ErrorKind::downloadFailed,
         "StyleTTS2 download failed: listing refused"},
        {StyleTTS2Error::unsupportedReferenceAudio("no audio track"), StyleTTS2ErrorKind::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: no audio track"},
        {StyleTTS2Error::textTooLong(300, 256), StyleTTS2ErrorKind::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300), StyleTTS2ErrorKind::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::textTooLong(1234567, 256), StyleTTS2ErrorKind::textTooLong,
         "Text produced 1234567 tokens; StyleTTS2 max bucket holds 256."},  // no digit grouping
        {StyleTTS2Error::phonemizationFailed("empty"), StyleTTS2ErrorKind::phonemizationFailed,
         "StyleTTS2 phonemization failed: empty"},
        {StyleTTS2Error::inferenceFailed("duration_predictor", "missing output value(s)"), StyleTTS2ErrorKind::inferenceFailed,
         "StyleTTS2 duration_predictor inference failed: missing output value(s)"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 12]"), StyleTTS2ErrorKind::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]"},
        {StyleTTS2Error::notInitialized(), StyleTTS2ErrorKind::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& [error, kind, description] : cases) {
        // The description is streamed as the failure note, so a wrong kind names the row it came
        // from.
        EXPECT_EQ(error.kind(), kind) << description;
        EXPECT_EQ(error.what(), description);
    }
}

TEST(StyleTTS2Constants, ChunkLimitFillsTheLargestBucket) {
    namespace c = StyleTTS2Constants;
    EXPECT_EQ(c::bucketTokenSizes, (std::array<int, 3>{64, 128, 256}));
    // A chunk of 255 phoneme characters plus the leading pad token (id 0) gives 256 tokens,
    // exactly the largest bucket.
    EXPECT_EQ(c::maxPhonemeChunkChars, 255);
    EXPECT_GT(c::bucketTokenSizes.front(), c::defaultBertTokens);
    // The style vector splits into two equal halves, as the fixture chain's 128 and 128 split of
    // 256 values shows.
    EXPECT_EQ(c::styleDim, 2 * c::refSplit);
    EXPECT_EQ(c::hopSamples, c::melHopLength);
    EXPECT_EQ(c::melLogEpsilon, 1e-5f);
    EXPECT_EQ(c::sigmaMin, 0.0001);
}
