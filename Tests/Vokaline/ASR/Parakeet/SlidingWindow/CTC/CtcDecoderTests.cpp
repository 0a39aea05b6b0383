/*
 * Checks the free CTC helpers: logAddExp at its infinite edges, decodeCtcTokenIds on known,
 * unknown and whitespace-laden pieces, and ctcGreedyDecode over vectors of frames and over
 * MLMultiArray views. The arrays come in three float types and with padded rows, and shapes that
 * cannot be read must give empty text.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Frames = std::vector<std::vector<float>>;
using lorvane::testing::infinity;
using lorvane::testing::notANumber;

namespace {

// "▁" marks a word start, and id 3 is a bare marker. Blank 4 is one past the vocabulary, so frames
// need five values.
const Vocabulary ctcVocabulary = {{0, "\u2581hel"}, {1, "lo"}, {2, "\u2581world"}, {3, "\u2581"}};
constexpr int64_t ctcBlank = 4;

// A frame whose best token is `best` (the others lower).
std::vector<float> peak(int64_t best, size_t tokens = 5) {
    std::vector<float> frame(tokens, -5.0f);
    frame[static_cast<size_t>(best)] = -0.1f;
    return frame;
}

TEST(CtcDecoder, LogAddExp) {
    EXPECT_EQ(logAddExp(-infinity, 1.5f), 1.5f);
    EXPECT_EQ(logAddExp(2.5f, -infinity), 2.5f);
    EXPECT_EQ(logAddExp(-infinity, -infinity), -infinity);
    // log 2 must come out exactly, not merely close.
    EXPECT_EQ(logAddExp(0.0f, 0.0f), 0.6931472f);
    EXPECT_EQ(logAddExp(-1.0f, -3.0f), logAddExp(-3.0f, -1.0f));
    EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
}

TEST(CtcDecoder, TokenIdsToText) {
    struct Case {
        std::vector<int64_t> ids;
        Vocabulary vocabulary;
        std::string text;
    };
    // Unknown ids 9 and 8 are skipped without leaving a gap. The last case pins down how "▁"
    // markers next to other whitespace turn into the output text.
    const std::vector<Case> cases = {
        {{0, 1, 2}, ctcVocabulary, "hello world"},
        {{9, 0, 8, 1}, ctcVocabulary, "hello"},
        {{9, 8}, ctcVocabulary, ""},
        {{}, ctcVocabulary, ""},
        {{0, 1}, {{0, "\u2581\t a"}, {1, "b\u2581\u2581c\n\u2581"}}, "ab  c\n"},
    };
    for (const auto& [ids, pieces, text] : cases) EXPECT_EQ(decodeCtcTokenIds(ids, pieces), text);
}

TEST(CtcDecoder, GreedyPath) {
    struct Case {
        Frames frames;
        std::string text;
    };
    const std::vector<Case> cases = {
        // [a, a, blank, a, b, b] → [a, a, b]
        {{peak(0), peak(0), peak(ctcBlank), peak(0), peak(1), peak(1)}, "hel hello"},
        // Equal maxima take the lower index; NaN never wins.
        {{{-1.0f, -1.0f, -2.0f, -2.0f, -2.0f}, {notANumber, -3.0f, -1.0f, notANumber, -2.0f}}, "hel world"},
        // An empty frame is skipped and keeps the previous id: no second "hel".
        {{peak(0), {}, peak(0)}, "hel"},
        {{{notANumber, notANumber, notANumber, notANumber, notANumber}}, "hel"},
        {{}, ""},
    };
    for (const auto& [frames, text] : cases) EXPECT_EQ(ctcGreedyDecode(frames, ctcVocabulary, ctcBlank), text);
}

// The frames as a [1, T, V] array of `type`, rows `padding` elements apart beyond V.
std::unique_ptr<MLMultiArray> arrayOf(const Frames& frames, MLMultiArrayDataType type, int64_t padding = 0) {
    const auto frameCount = static_cast<int64_t>(frames.size());
    const auto tokens = static_cast<int64_t>(frames.front().size());
    const int64_t rowStride = tokens + padding;
    const auto storage = std::make_shared<MLMultiArray>(std::vector<int64_t>{frameCount * rowStride * 2}, type);
    auto array =
        std::make_unique<MLMultiArray>(storage->dataPointer(), std::vector<int64_t>{1, frameCount, tokens}, type,
                                       std::vector<int64_t>{frameCount * rowStride, rowStride, 1}, [storage](void*) {});
    for (int64_t t = 0; t < frameCount; ++t)
        for (int64_t v = 0; v < tokens; ++v)
            array->setValue({0, t, v}, frames[static_cast<size_t>(t)][static_cast<size_t>(v)]);
    return array;
}

TEST(CtcDecoder, GreedyOverMultiArrays) {
    const Frames frames = {peak(0), peak(1), peak(ctcBlank), peak(1), peak(3), peak(2), peak(2)};
    const std::string text = ctcGreedyDecode(frames, ctcVocabulary, ctcBlank);
    // The blank keeps the two "lo" pieces apart, and the bare "▁" (id 3) adds the second space
    // before "world".
    ASSERT_EQ(text, "hellolo  world");
    for (const auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16, MLMultiArrayDataType::Double})
        for (const int64_t padding : {0, 3})
            EXPECT_EQ(ctcGreedyDecode(*arrayOf(frames, type, padding), ctcVocabulary, ctcBlank), text)
                << coreml::describe(type) << " padded by " << padding;

    // A non-float type, a 2-D shape, and zero batch, token or frame sizes must each give empty
    // text.
    EXPECT_EQ(ctcGreedyDecode(*arrayOf(frames, MLMultiArrayDataType::Int32), ctcVocabulary, ctcBlank), "");
    EXPECT_EQ(ctcGreedyDecode(MLMultiArray({7, 5}, MLMultiArrayDataType::Float32), ctcVocabulary, ctcBlank), "");
    EXPECT_EQ(ctcGreedyDecode(MLMultiArray({0, 7, 5}, MLMultiArrayDataType::Float32), ctcVocabulary, ctcBlank), "");
    EXPECT_EQ(ctcGreedyDecode(MLMultiArray({1, 7, 0}, MLMultiArrayDataType::Float32), ctcVocabulary, ctcBlank), "");
    EXPECT_EQ(ctcGreedyDecode(MLMultiArray({1, 0, 5}, MLMultiArrayDataType::Float32), ctcVocabulary, ctcBlank), "");
}

}  // namespace
