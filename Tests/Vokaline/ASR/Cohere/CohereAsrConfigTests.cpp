/*
 * Checks the Cohere ASR configuration: exact parsing of language codes, a one-to-one table of 14
 * languages, the layout of the prompt tokens and the chunk sizes in samples.
 */
#include "Vokaline/ASR/Cohere/CohereAsrConfig.h"

#include <set>

#include <gtest/gtest.h>

using namespace vokaline;
namespace config = vokaline::CohereAsrConfig;

TEST(CohereAsrConfig, LanguagesParseOnlyTheirExactCode) {
    EXPECT_EQ(config::language("en"), config::Language::english);
    // Only the exact lower-case code parses: a different case, a three-letter code, the English
    // name or added spaces all give nullopt.
    for (const char* text : {"EN", "eng", "", "English", " en", "en "})
        EXPECT_EQ(config::language(text), std::nullopt) << text;

    std::set<std::string> codes;
    std::set<int32_t> tokens;
    // Each language must survive a round trip through its code, and the two sets must each reach
    // 14, so no two languages share a code or a token.
    for (const auto language : config::allLanguages) {
        EXPECT_EQ(config::language(config::rawValue(language)), language);
        codes.insert(config::rawValue(language));
        tokens.insert(config::tokenId(language));
    }
    EXPECT_EQ(codes.size(), 14u);
    EXPECT_EQ(tokens.size(), 14u);
    EXPECT_EQ(config::englishName(config::Language::korean), "Korean");
    EXPECT_EQ(config::tokenId(config::Language::spanish), 169);
    EXPECT_EQ(config::rawValue(config::Language::greek), "el");
}

TEST(CohereAsrConfig, PromptsDifferOnlyInTheLanguagePositions) {
    const std::array<int32_t, 10> english{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13};
    EXPECT_EQ(config::promptSequence(config::Language::english), english);
    for (const auto language : config::allLanguages) {
        const auto prompt = config::promptSequence(language);
        for (size_t i = 0; i < prompt.size(); ++i) {
            // Only positions 4 and 5 hold the language token. English matches the reference, which
            // holds 62 in both places, so English's token must be 62.
            if (i == 4 || i == 5)
                EXPECT_EQ(prompt[i], config::tokenId(language));
            else
                EXPECT_EQ(prompt[i], english[i]) << config::rawValue(language) << " at " << i;
        }
    }
}

TEST(CohereAsrConfig, ChunkArithmetic) {
    const auto hop = static_cast<int>(config::chunkHopSeconds() * config::sampleRate);
    EXPECT_EQ(hop, 480000);
    // The hop is 480000 samples and maxSamples is 560000, so consecutive chunks overlap by 80000
    // samples.
    EXPECT_EQ(config::maxSamples - hop, 80000);
    EXPECT_EQ(static_cast<int>(config::maxAudioSeconds * config::sampleRate), config::maxSamples);
    // 560000 samples in 3500 mel frames means a mel hop of exactly 160 samples.
    EXPECT_EQ(config::maxSamples / config::MelSpec::hopLength, 3500);
}
