#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using ChunkTexts = std::vector<std::string>;

TEST(Supertonic3TextChunker, PrefersTheLargestUnitThatFits) {
    struct Case {
        std::string text;
        int maxLen;
        ChunkTexts chunks;
    };
    const std::vector<Case> cases = {
        {"", 70, {}},
        {" \n\t\n ", 70, {}},
        {"First part.\nStill first.\n\n  Second.", 500, {"First part.\nStill first.", "Second."}},
        {"One.\n \t\n\nTwo.", 500, {"One.", "Two."}},  // white space between the breaks belongs to the separator
        {"Dr. Smith arrived. He sat down.", 20, {"Dr. Smith arrived.", "He sat down."}},
        {"Dr. Smith arrived. He sat down.", 40, {"Dr. Smith arrived. He sat down."}},
        {"DR. Who is here. Yes.", 12, {"DR.", "Who is here.", "Yes."}},  // the test is case-sensitive
        // "Main St." suppresses the break like "St." alone: the words are packed instead.
        {"We met on Main St. near noon. Ok.", 20, {"We met on Main St.", "near noon.", "Ok."}},
        {"one, two, three", 10, {"one, two", "three"}},
        {"abcdefghijklmnopqrst", 10, {"abcdefghijklmnopqrst"}},
        {"A.B.C is fine and this is long", 10, {"A.B.C is", "fine and", "this is", "long"}},
        // Over-long sentences go to comma parts, over-long parts to words; the rest packs around them.
        {"Hi. A very long sentence here, short. Bye.",
         12,
         {"Hi.", "A very long", "sentence", "here", "short.", "Bye."}},
    };
    for (const auto& [text, maxLen, chunks] : cases)
        EXPECT_EQ(Supertonic3TextChunker::chunk(text, maxLen), chunks) << text << " / " << maxLen;
}

TEST(Supertonic3TextChunker, PacksAnOverlongSentenceWordByWordGreedily) {
    const std::string sentence = "This sentence has no commas and runs on for quite a while before it stops at last";
    ASSERT_GT(sentence.size(), 70u);
    const ChunkTexts chunks = Supertonic3TextChunker::chunk(sentence, 70);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], "This sentence has no commas and runs on for quite a while before it");
    EXPECT_EQ(chunks[1], "stops at last");
}

TEST(Supertonic3TextChunker, CountsUserPerceivedCharacters) {
    // Two flags and "e" with a combining accent: 2 + 1 + 3 characters, far more bytes.
    const std::string flags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7";
    const std::string accented = "e\u0301te";
    EXPECT_EQ(Supertonic3TextChunker::chunk(flags + " " + accented, 7), (ChunkTexts{flags + " " + accented}));
    EXPECT_EQ(Supertonic3TextChunker::chunk(flags + " " + accented, 5), (ChunkTexts{flags, accented}));
    EXPECT_EQ(Supertonic3TextChunker::chunk("\xff\xfe broken \xc3", 70), (ChunkTexts{"\uFFFD\uFFFD broken \uFFFD"}));
}
