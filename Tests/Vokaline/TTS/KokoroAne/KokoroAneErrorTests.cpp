/*
 * Checks that every KokoroAneError factory gives the right kind and the exact message, and that
 * the extra data a case carries can be read back. predictionFailed keeps the stage's exception
 * pointer and takes the end of its message from it. phonemeSequenceTooLong keeps the count it
 * reports.
 */
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include <gtest/gtest.h>

using namespace vokaline;
using KokoroAneErrorKind = KokoroAneError::Kind;

TEST(KokoroAneError, EveryCaseHasItsExactDescription) {
    // The wrapped exception's text, "bad input shape", must end the predictionFailed message.
    const auto underlying = std::make_exception_ptr(std::runtime_error("bad input shape"));
    const std::vector<std::tuple<KokoroAneError, KokoroAneErrorKind, std::string>> cases = {
        {KokoroAneError::modelNotLoaded("albert"), KokoroAneErrorKind::modelNotLoaded,
         "KokoroAne model 'albert' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("offline"), KokoroAneErrorKind::downloadFailed, "KokoroAne download failed: offline"},
        {KokoroAneError::vocabMissing("/m/ANE/phonemes.json"), KokoroAneErrorKind::vocabMissing,
         "KokoroAne vocab.json not found at /m/ANE/phonemes.json."},
        {KokoroAneError::vocabParseFailed("/m/v.json", "expected top-level JSON object"), KokoroAneErrorKind::vocabParseFailed,
         "KokoroAne vocab.json at /m/v.json is malformed: expected top-level JSON object"},
        {KokoroAneError::voicePackMissing("/m/af_heart.bin"), KokoroAneErrorKind::voicePackMissing,
         "KokoroAne voice pack not found at /m/af_heart.bin."},
        {KokoroAneError::invalidVoicePack("too short"), KokoroAneErrorKind::invalidVoicePack,
         "KokoroAne voice pack is invalid: too short"},
        {KokoroAneError::phonemeSequenceTooLong(2000), KokoroAneErrorKind::phonemeSequenceTooLong,
         "KokoroAne phoneme sequence has 2000 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("(empty input)"), KokoroAneErrorKind::inputProcessingFailed,
         "KokoroAne input processing failed: (empty input)"},
        {KokoroAneError::acousticFramesExceedCap(2417, 2000), KokoroAneErrorKind::acousticFramesExceedCap,
         "KokoroAne PostAlbert produced T_a=2417 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::predictionFailed("vocoder", underlying), KokoroAneErrorKind::predictionFailed,
         "KokoroAne stage 'vocoder' failed: bad input shape"},
        {KokoroAneError::unexpectedOutputShape("prosody", "[1, 1, T]", "[1, 2]"), KokoroAneErrorKind::unexpectedOutputShape,
         "KokoroAne stage 'prosody' returned unexpected shape (expected [1, 1, T], got [1, 2])."},
        {KokoroAneError::audioConversionFailed("no samples"), KokoroAneErrorKind::audioConversionFailed,
         "KokoroAne audio conversion failed: no samples"},
    };
    for (const auto& [error, kind, description] : cases) {
        // Streaming the description labels which case failed.
        EXPECT_EQ(error.kind(), kind) << description;
        EXPECT_EQ(error.what(), description);
    }
    const KokoroAneError failed = KokoroAneError::predictionFailed("vocoder", underlying);
    EXPECT_EQ(failed.underlying(), underlying);  // the stage's error is kept
    // count() returns the number passed to phonemeSequenceTooLong, here 511, while the message
    // names the 510 limit.
    EXPECT_EQ(KokoroAneError::phonemeSequenceTooLong(511).count(), 511);
}
