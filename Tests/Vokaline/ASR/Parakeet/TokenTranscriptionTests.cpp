/*
 * Tests the helpers that turn decoder output into text and timings. They join vocabulary pieces
 * and build per-token timings from frame indices, using an emission delay read from the
 * environment. They also average confidences, drop tokens repeated across a chunk boundary, and
 * run the two sequence searches that deduplication rests on. Times are frame indices times 0.08 s.
 * The environment and the system log are scoped inside each test.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"
#include "Vokaline/ASR/Parakeet/TokenDeduplication/TokenSequenceDeduplication.h"
#include "Vokaline/ASR/Parakeet/TokenTranscription.h"

#include <functional>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;

namespace {

// Piece 4 is empty and piece 5 is a word mark followed only by a tab; neither adds visible text.
const Vocabulary tokenVocabulary = {{1, "\u2581Hello"}, {2, ","}, {3, "\u2581world"}, {4, ""}, {5, "\u2581\t"}};

struct Span {
    double start;
    double end;
};

std::vector<Span> spans(const std::vector<TokenTiming>& timings) {
    std::vector<Span> result;
    for (const auto& timing : timings) result.push_back({timing.startTime, timing.endTime});
    return result;
}

// Compares start and end pairs within 1e-9 and labels each failure with the case name and index.
void expectSpans(const std::vector<TokenTiming>& timings, const std::vector<Span>& expected, const std::string& name) {
    const auto actual = spans(timings);
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << name << " start " << i;
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << name << " end " << i;
    }
}

}  // namespace

TEST(TokenText, JoinsKnownPieces) {
    EXPECT_EQ(convertTokensToText(tokenVocabulary, {}), "");
    // The word mark becomes a space between words and is dropped at the start, so ids 1, 2 and 3
    // read "Hello, world".
    EXPECT_EQ(convertTokensToText(tokenVocabulary, std::vector<int>{1, 2, 3}), "Hello, world");
    // The unknown id 99 and the empty piece 4 add nothing.
    EXPECT_EQ(convertTokensToText(tokenVocabulary, std::vector<int>{2, 99, 2, 4}), ",,");
    // Piece 5 leaves no whitespace before or after the word.
    EXPECT_EQ(convertTokensToText(tokenVocabulary, std::vector<int>{5, 1, 5}), "Hello");
}

TEST(TokenTimings, EmissionDelayFromTheEnvironment) {
    const std::vector<int> ids = {1, 3};
    const std::vector<int> frames = {0, 10};
    const std::vector<float> confidences = {0.9f, 0.8f};
    struct Case {
        std::optional<std::string> delay;
        // The expected start of the token at frame 10.
        double startOfFrame10;
    };
    // Start is (frame minus delay) times 0.08 s. Unset gives 0.72, a default of one frame; "0"
    // gives 0.8, "-2" gives 12 frames (0.96) and "+2" gives 8 frames (0.64). A space, a fraction,
    // a doubled sign or too many digits falls back to the default. The largest int64 pushes the
    // start below zero, where it is held at 0.
    const std::vector<Case> cases = {
        {std::nullopt, 0.72},
        {"0", 0.8},
        {"abc", 0.72},
        {"", 0.72},
        {" 1", 0.72},
        {"1.5", 0.72},
        {"-2", 0.96},
        {"+2", 0.64},
        {"+-2", 0.72},
        {"99999999999999999999", 0.72},
        {"9223372036854775807", 0.0},
    };
    for (const Case& c : cases) {
        ScopedEnvironment delay(emissionDelayVariable, c.delay);
        const auto timings = createTokenTimings(tokenVocabulary, ids, frames, confidences, {});
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_NEAR(timings[1].startTime, c.startOfFrame10, 1e-9) << c.delay.value_or("(unset)");
    }
    // At the int64 minimum, frame 0 minus the delay is 2^63 frames, beyond int64; the start still
    // comes out near 2^63 times 0.08 s, so the result does not wrap, and 1e6 absorbs double
    // rounding at that size.
    ScopedEnvironment minimum(emissionDelayVariable, "-9223372036854775808");
    const auto far = createTokenTimings(tokenVocabulary, ids, frames, confidences, {});
    EXPECT_NEAR(far[0].startTime, 9223372036854775808.0 * 0.08, 1e6);
}

TEST(TokenTimings, EndsAndOrder) {
    // The delay is unset so the one-frame default applies to every case.
    ScopedEnvironment delay(emissionDelayVariable, std::nullopt);
    struct Case {
        std::string name;
        std::vector<int> ids;
        std::vector<int> frames;
        std::vector<int> durations;
        std::vector<Span> expected;
    };
    // Known duration 3 from frame 10 spans 0.72 to 0.96. A zero duration ends at the next token's
    // start (1.04 for frame 14), or one frame after its own start when it is last. Frames 20 and 3
    // are reordered so frame 3 comes first. A duration list shorter than the ids keeps that many
    // entries.
    const std::vector<Case> cases = {
        {"known duration", {1}, {10}, {3}, {{0.72, 0.96}}},
        {"duration zero falls back to the next start", {1, 3}, {10, 14}, {0, 2}, {{0.72, 1.04}, {1.04, 1.2}}},
        {"duration zero on the last token", {1}, {10}, {0}, {{0.72, 0.80}}},
        {"no durations: next start", {1, 3}, {10, 11}, {}, {{0.72, 0.80}, {0.80, 0.88}}},
        {"same frame keeps order", {1, 3}, {5, 5}, {}, {{0.32, 0.40}, {0.32, 0.40}}},
        {"sorted by frame", {1, 3}, {20, 3}, {1, 1}, {{0.16, 0.24}, {1.52, 1.60}}},
        {"short duration list cuts the entries", {1, 3}, {1, 2}, {1}, {{0.0, 0.08}}},
    };
    for (const Case& c : cases) {
        const std::vector<float> confidences(c.ids.size(), 0.5f);
        expectSpans(createTokenTimings(tokenVocabulary, c.ids, c.frames, confidences, c.durations), c.expected, c.name);
    }
    const std::vector<int> ids = {3, 1};
    const std::vector<int> frames = {9, 9};
    const std::vector<float> confidences = {0.25f, 0.75f};
    // Tokens on the same frame keep their input order, and each keeps its own id, text and
    // confidence.
    const auto sameFrame = createTokenTimings(tokenVocabulary, ids, frames, confidences, {});
    EXPECT_EQ(sameFrame[0].tokenId, 3);
    // The word mark becomes a leading space in a timing's token text.
    EXPECT_EQ(sameFrame[0].token, " world");
    EXPECT_EQ(sameFrame[1].confidence, 0.75f);

    const std::vector<int> unknownIds = {77};
    const std::vector<int> oneFrame = {2};
    const std::vector<float> oneConfidence = {1};
    // An id without a piece is named token_ followed by the id.
    EXPECT_EQ(createTokenTimings(tokenVocabulary, unknownIds, oneFrame, oneConfidence, {})[0].token, "token_77");
    // A length mismatch between ids and frames, or between ids and confidences, gives no timings
    // at all.
    EXPECT_TRUE(createTokenTimings(tokenVocabulary, ids, oneFrame, confidences, {}).empty());
    EXPECT_TRUE(createTokenTimings(tokenVocabulary, ids, frames, oneConfidence, {}).empty());
    EXPECT_TRUE(createTokenTimings(tokenVocabulary, {}, {}, {}, {}).empty());
}

TEST(TokenConfidence, MeanClampedOrFallback) {
    platform::ScopedSystemLogRecorder recorder;
    const AppLogger logger("ASR");
    const std::vector<float> high = {0.9f, 0.8f};
    // With the second argument true the result is 0.1 and nothing is logged, even though
    // confidences are present.
    EXPECT_EQ(calculateConfidence(2, true, high, logger), 0.1f);
    EXPECT_TRUE(recorder->messages("ASR").empty());
    // Three expected tokens with only two confidences give the fallback 0.5 and log one message;
    // no tokens at all also give 0.5.
    EXPECT_EQ(calculateConfidence(3, false, high, logger), 0.5f);
    EXPECT_EQ(recorder->messages("ASR"),
              std::vector<std::string>{"Expected token confidences but got none - this should not happen"});
    EXPECT_EQ(calculateConfidence(0, false, {}, logger), 0.5f);
    // Otherwise the mean is clamped to the range 0.1 to 1: a mean of 0.03 rises to 0.1, 1.5 falls
    // to 1, and 0.9 with 0.8 gives 0.85.
    EXPECT_EQ(calculateConfidence(2, false, std::vector<float>{0.02f, 0.04f}, logger), 0.1f);
    EXPECT_EQ(calculateConfidence(2, false, std::vector<float>{1.0f, 1.0f}, logger), 1.0f);
    EXPECT_EQ(calculateConfidence(2, false, std::vector<float>{1.5f, 1.5f}, logger), 1.0f);
    EXPECT_FLOAT_EQ(calculateConfidence(2, false, high, logger), 0.85f);
}

TEST(TokenDeduplication, RemovesTheRepeatedLead) {
    platform::ScopedSystemLogRecorder recorder;
    const AppLogger logger("ASR");
    struct Case {
        std::vector<int> previous;
        std::vector<int> current;
        std::vector<int> deduped;
        int removed;
        std::optional<std::string> debugLine;
    };
    // Every case uses a suffix-prefix limit of 4 and a boundary search of 20. Removal runs to the
    // end of the match in current: in the third case 3 4 matches at index 1, so 9, 3 and 4 go and
    // 5 stays. A lone repeated 4 is kept, while the rows with the ids in the 7000s are handled
    // without a log line.
    const std::vector<Case> cases = {
        {{5, 6, 7, 8}, {7, 8, 9}, {9}, 2, "Found exact suffix-prefix overlap of length 2"},
        {{1, 7883}, {7883, 2, 3}, {2, 3}, 1, std::nullopt},
        {{1, 2, 3, 4}, {9, 3, 4, 5}, {5}, 3, "Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"},
        {{1, 7952, 4, 5}, {7952, 9}, {7952, 9}, 0, std::nullopt},
        {{4, 7948}, {7948, 4, 7948, 6}, {6}, 3, "Found exact suffix-prefix overlap of length 2"},
        {{4}, {4}, {4}, 0, std::nullopt},
        {{}, {1, 2}, {1, 2}, 0, std::nullopt},
        {{1, 2}, {}, {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // Clearing the recorder makes the expected debug line the only message for its case.
        recorder->clear();
        const auto result = removeDuplicateTokenSequence(c.previous, c.current, 4, 20, logger);
        EXPECT_EQ(result.deduped, c.deduped) << ::testing::PrintToString(c.previous);
        EXPECT_EQ(result.removedCount, c.removed) << ::testing::PrintToString(c.previous);
        EXPECT_EQ(recorder->messages("ASR"),
                  c.debugLine ? std::vector<std::string>{*c.debugLine} : std::vector<std::string>{});
    }
}

TEST(SequenceMatcher, Searches) {
    using Ints = std::vector<int>;
    const auto equal = std::equal_to<int>();
    // Finds the longest suffix of p that equals a prefix of c, up to max tokens, as previous
    // start, current start and length; a one-token overlap is not reported.
    const auto suffix = [&](Ints p, Ints c, size_t max) {
        return SequenceMatcher::findSuffixPrefixMatch<int>(p, c, max, equal);
    };
    EXPECT_EQ(suffix({4}, {4}, 4), std::nullopt);
    EXPECT_EQ(suffix({1, 2}, {1, 2}, 1), std::nullopt);
    // With max 8 the four-token overlap 2 3 2 3 at previous index 1 wins; with max 3 only the
    // two-token overlap at index 3 fits.
    EXPECT_EQ(suffix({1, 2, 3, 2, 3}, {2, 3, 2, 3, 9}, 8), (SequenceMatch{1, 0, 4}));
    EXPECT_EQ(suffix({1, 2, 3, 2, 3}, {2, 3, 2, 3, 9}, 3), (SequenceMatch{3, 0, 2}));

    // Looks for a run shared by the last length tokens of p and a position in c below bound.
    const auto bounded = [&](Ints p, Ints c, size_t length, size_t bound) {
        return SequenceMatcher::findBoundedSubstringMatch<int>(p, c, length, bound, equal);
    };
    EXPECT_EQ(bounded({1, 2, 3, 4}, {9, 3, 4, 5}, 4, 20), (SequenceMatch{2, 1, 2}));
    EXPECT_EQ(bounded({1, 2, 3, 4}, {9, 3, 4, 5}, 4, 1), std::nullopt);      // start 1 lies beyond the bound
    EXPECT_EQ(bounded({7, 8, 1, 2, 3, 4}, {7, 8, 0}, 4, 20), std::nullopt);  // 7 8 lies before the last four
    // Of the runs found, the longest wins: 5 6 7 of length 3 beats 5 6.
    EXPECT_EQ(bounded({5, 6, 5, 6, 7}, {0, 5, 6, 7}, 5, 20), (SequenceMatch{2, 1, 3}));
    // Between runs of equal length, the earlier previous position 0 is chosen over 3.
    EXPECT_EQ(bounded({5, 6, 9, 5, 6}, {5, 6, 0, 0}, 5, 20), (SequenceMatch{0, 0, 2}));
    // A single shared token is too short to count.
    EXPECT_EQ(bounded({1, 2}, {1}, 4, 20), std::nullopt);
}
