/*
 * Checks that the TTS backend list has four engines in a fixed order, and that each engine's
 * ordinal is its place in that list. It also checks that each engine hashes like its ordinal, and
 * pins the recommended voice.
 */
#include "Vokaline/TTS/TtsBackend.h"
#include "Vokaline/TTS/TtsConstants.h"

#include <unordered_set>

#include <gtest/gtest.h>

using namespace vokaline;

TEST(TtsBackend, FourEnginesInOrderHashedByOrdinal) {
    const std::array<TtsBackend, 4> expected = {TtsBackend::pocketTts, TtsBackend::kokoroAne, TtsBackend::styletts2,
                                                TtsBackend::supertonic3};
    EXPECT_EQ(tts_backend::allCases, expected);
    std::unordered_set<TtsBackend> seen;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(tts_backend::ordinal(expected[index]), index);
        EXPECT_EQ(std::hash<TtsBackend>()(expected[index]), std::hash<std::size_t>()(index));
        seen.insert(expected[index]);
    }
    // Hashing by ordinal gives four distinct keys.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}
