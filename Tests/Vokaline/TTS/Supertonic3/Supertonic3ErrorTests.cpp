/*
 * Pins the exact kind and message of each error factory, along with the language list and numeric
 * constants. Descriptions are compared as whole strings, so any change in an error's wording must
 * be mirrored here.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using Kind = Supertonic3Error::Kind;

// unsupportedLanguage lists every available language in order, and a voice style shape with no
// dims prints as [].
TEST(Supertonic3Error, EveryCaseHasItsExactDescription) {
    const std::vector<std::tuple<Supertonic3Error, Kind, std::string>> cases = {
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), Kind::modelFileNotFound,
         "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad graph"), Kind::corruptedModel,
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad graph)"},
        {Supertonic3Error::downloadFailed("voice M1 missing after download"), Kind::downloadFailed,
         "Supertonic3 download failed: voice M1 missing after download"},
        {Supertonic3Error::unsupportedLanguage("zh"), Kind::unsupportedLanguage,
         "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {Supertonic3Error::voiceStyleLoadFailed("/v/M1.json", "decode: x"), Kind::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at /v/M1.json: decode: x"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50]"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got []"},
        {Supertonic3Error::unicodeIndexerLoadFailed("[17]: expected an integer"), Kind::unicodeIndexerLoadFailed,
         "Supertonic3 unicode_indexer.json load failed: [17]: expected an integer"},
        {Supertonic3Error::configLoadFailed("bad"), Kind::configLoadFailed, "Supertonic3 tts.json load failed: bad"},
        {Supertonic3Error::textTooLong(80, 70), Kind::textTooLong,
         "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Supertonic3Error::inferenceFailed("vocoder", "missing 'wav' output"), Kind::inferenceFailed,
         "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {Supertonic3Error::invalidTensorShape("vector_estimator", "[1, 144, 128]", "count=18000"),
         Kind::invalidTensorShape,
         "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=18000"},
        {Supertonic3Error::notInitialized(), Kind::notInitialized,
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), Kind::emptyText, "Supertonic3 received empty text after normalization."},
    };
    for (const auto& [error, kind, description] : cases) {
        EXPECT_EQ(error.kind(), kind) << description;
        EXPECT_EQ(error.what(), description);
    }
    // The mismatch keeps the tensor name in text() and the received dims in gotDims().
    const auto mismatch = Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {8, 16});
    EXPECT_EQ(mismatch.text(), "style_dp");
    EXPECT_EQ(mismatch.gotDims(), (std::vector<std::int64_t>{8, 16}));
}

// Language checks are case-sensitive, and zh is neither available nor CJK. maxChunkLength is 57
// for ja and 70 for any other code, even an unknown one.
TEST(Supertonic3Constants, LanguagesAndDerivedNumbers) {
    namespace c = Supertonic3Constants;
    ASSERT_EQ(c::availableLanguages.size(), 32u);
    EXPECT_EQ(c::availableLanguages.front(), "en");
    EXPECT_EQ(c::availableLanguages[2], "ja");
    EXPECT_EQ(c::availableLanguages.back(), "na");
    EXPECT_TRUE(c::isAvailableLanguage("na"));
    EXPECT_FALSE(c::isAvailableLanguage("zh"));
    EXPECT_FALSE(c::isAvailableLanguage("EN"));
    EXPECT_TRUE(c::isCJKLanguage("ko"));
    EXPECT_TRUE(c::isCJKLanguage("ja"));
    EXPECT_FALSE(c::isCJKLanguage("zh"));
    EXPECT_EQ(c::maxChunkLength("ja"), 57);
    EXPECT_EQ(c::maxChunkLength("de"), 70);
    EXPECT_EQ(c::maxChunkLength("xx"), 70);
    // 3072 equals the default base_chunk_size 512 times chunk_compress_factor 6, and 144 equals
    // latent_dim 24 times 6.
    EXPECT_EQ(c::samplesPerLatentFrame, 3072);
    EXPECT_EQ(c::latentChannels, 144);
    // The static_asserts require the speed and silence constants to be float, so the equality
    // checks against float literals are exact.
    static_assert(std::is_same_v<decltype(c::defaultSpeed), const float>);
    static_assert(std::is_same_v<decltype(c::defaultSilenceDuration), const float>);
    EXPECT_EQ(c::defaultSpeed, 1.05f);
    EXPECT_EQ(c::defaultSilenceDuration, 0.3f);
    // 128 is the width of the text ids and mask tensors.
    EXPECT_EQ(c::textTFixed, 128);
    EXPECT_EQ(c::defaultTotalSteps, 8);
}
