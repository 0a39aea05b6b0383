/*
 * Checks FillerWordRemover::apply against a table of inputs, each with its expected text and
 * removal count. The first test covers fillers that are dropped and the sentence that is mended
 * around them. The second covers words that only contain a filler, which must come back byte for
 * byte with a count of zero.
 */
#include "LorvaneCore/Text/FillerWordRemover.h"

#include <gtest/gtest.h>

using namespace lorvane;

// A filler at a sentence start takes its comma with it and the next word is capitalized, so "Um,
// so we start." becomes "So we start.". A text of fillers alone becomes empty. Each removed filler
// adds one to the count, so "um um um" gives 3.
TEST(FillerWordRemover, RemovesFillersAndMendsWhatIsLeft) {
    struct Case {
        const char* input;
        const char* expected;
        int count;
    };
    const Case cases[] = {
        {"Um, so we start.", "So we start.", 1},
        {"We start. Umm, then we go.", "We start. Then we go.", 1},
        {"We, um, go.", "We, go.", 1},
        {"Hmm?", "", 1},
        {"ERM", "", 1},
        {"Uhhh", "", 1},
        {"it works. um, yes", "it works. yes", 1},
        {"Hi. Um. Er, ok! Uh, fine.", "Hi., Ok! Fine.", 3},
        {"Ok.\n\n  Uh   — (Um) «дальше» er   ,  end", "Ok. — () «дальше», end", 3},
        // Marks after an opening quotation mark or parenthesis stay; the capital comes back past them.
        {"\"Um, ёлки\" said he. (Er yes)", "\", Ёлки\" said he. ( Yes)", 2},
        {"Done! Ah, ß is rare.", "Done! SS is rare.", 1},
        {"So. Um, 3 apples.", "So. 3 apples.", 1},
        {"So. Um — then.", "So. — then.", 1},
        {"um um um", "", 3},
        {"Well, uh, uh, fine", "Well, fine", 2},
    };
    for (const Case& c : cases) {
        const auto result = FillerWordRemover::apply(c.input);
        EXPECT_EQ(result.text, c.expected) << c.input;
        EXPECT_EQ(result.removedCount, c.count) << c.input;
    }
}

// Lengthened forms such as "Umm" and "Uhhh" count as fillers elsewhere, but "err" and fillers
// joined to a hyphen, apostrophe or digit do not. Untouched text keeps its tabs, newlines and
// double blanks.
TEST(FillerWordRemover, LeavesWordsThatOnlyContainAFillerUntouched) {
    for (const char* text : {"umbrella", "herm", "er-ah", "o'um", "ah1", "err", "1um", "",
                             "  Two  blanks\n\tand a tab  ", "ёж, ну и ну"}) {
        const auto result = FillerWordRemover::apply(text);
        EXPECT_EQ(result.text, text);
        EXPECT_EQ(result.removedCount, 0) << text;
    }
}
