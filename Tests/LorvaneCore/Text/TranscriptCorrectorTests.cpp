/*
 * Checks TranscriptCorrector, which applies correction rules to transcript text. pattern turns a
 * rule into a regular expression that matches the source as a whole word in any case, with any
 * whitespace run between its words. Where russianInflectionAllowed says so, the pattern also takes
 * a Russian case ending. apply returns the corrected text and the number of replaced matches;
 * compiled patterns are kept between calls and reused by other lists holding the same rule.
 */
#include "LorvaneCore/Text/TranscriptCorrector.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {
using Rules = std::vector<TranscriptCorrection>;
}

// Word edges are letters, digits and underscore, so "суперджава", "скрипты2" and "джава_скрипт"
// stay unmatched. The replacement is inserted literally, as "$1 \\0" shows. "джава скрипт" claims
// its words before the shorter "скрипт" can. A match already equal to its replacement is neither
// changed nor counted.
TEST(TranscriptCorrector, WholeWordsAnyCaseAndRussianEndings) {
    struct Case {
        Rules rules;
        const char* text;
        const char* expected;
        int count;
    };
    const Rules javascript = {{"джава скрипт", "JavaScript"}};
    const Rules lambda = {{"лямбда", "lambda"}};
    const Case cases[] = {
        {javascript, "", "", 0},
        {{{" ", "x"}, {"", "y"}}, "джава скрипт", "джава скрипт", 0},
        {javascript, "джава скрипт", "JavaScript", 1},
        {javascript, "Джава  скрипта и ДЖАВА\nскриптом", "JavaScript и JavaScript", 2},
        {javascript, "суперджава скрипт", "суперджава скрипт", 0},
        {javascript, "джава скрипты2", "джава скрипты2", 0},
        {javascript, "джава_скрипт", "джава_скрипт", 0},
        {lambda, "лямбда, лямбды и лямбдой", "lambda, lambda и lambda", 3},
        {lambda, "лямбд", "лямбд", 0},
        // No endings: a short Cyrillic source, a mixed source, a Cyrillic replacement.
        {{{"кубр", "Kubr"}}, "кубра КУБР", "кубра Kubr", 1},
        {{{"докерk", "Docker"}}, "докерkа докерK", "докерkа Docker", 1},
        {{{"кубер", "Кубернетес"}}, "кубером кубер", "кубером Кубернетес", 1},
        {{{"джава скрипт", "JavaScript"}, {"скрипт", "Script"}}, "джава скрипт и скрипт", "JavaScript и Script", 2},
        {{{"javascript", "JavaScript"}}, "JavaScript", "JavaScript", 0},
        {{{"javascript", "JavaScript"}}, "JAVASCRIPT", "JavaScript", 1},
        // Equal lengths: the source first in case-insensitive order wins the shared words.
        {{{"Beta gamma", "second"}, {"alpha beta", "first"}}, "alpha beta gamma", "first gamma", 1},
        {{{"node.js", "Node.js"}, {"(beta)", "[beta]"}},
         "nodexjs node.js (beta) beta",
         "nodexjs Node.js [beta] beta",
         2},
        {{{"старый", "$1 \\0"}}, "старый", "$1 \\0", 1},
    };
    for (const Case& c : cases) {
        const auto result = TranscriptCorrector::apply(c.text, c.rules);
        EXPECT_EQ(result.text, c.expected) << c.text;
        EXPECT_EQ(result.appliedCount, c.count) << c.text;
    }
}

// "лямбда" drops its final vowel and then needs one of the endings, so "лямбд" alone does not
// match. "джава скрипт" keeps the whole word and makes the ending optional. Non-Cyrillic sources
// are escaped literally, and a blank source gives no pattern.
TEST(TranscriptCorrector, PatternsAndWhenEndingsApply) {
    EXPECT_EQ(TranscriptCorrector::pattern({"лямбда", "lambda"}),
              R"((?<![\p{L}\p{N}_])лямбд(?:а|е|у|ом|ы|ов|ам|ами|ах|ой|ою|и|я|ю|ем)(?![\p{L}\p{N}_]))");
    EXPECT_EQ(TranscriptCorrector::pattern({"джава  скрипт", "JavaScript"}),
              R"((?<![\p{L}\p{N}_])джава\s+скрипт(?:а|е|у|ом|ы|ов|ам|ами|ах|ой|ою|и|я|ю|ем)?(?![\p{L}\p{N}_]))");
    EXPECT_EQ(TranscriptCorrector::pattern({"a+b (c)", "x"}), R"((?<![\p{L}\p{N}_])a\+b\s+\(c\)(?![\p{L}\p{N}_]))");
    EXPECT_EQ(TranscriptCorrector::pattern({" \n ", "x"}), std::nullopt);

    struct Case {
        TranscriptCorrection rule;
        bool allowed;
    };
    // Endings are allowed for "кубер" but not for "куб р", for a source mixing scripts, or for a
    // replacement containing Cyrillic. An empty replacement and a tab inside the source still
    // allow them.
    const Case cases[] = {
        {{"кубер", "Kuber"}, true},   {{"куб р", "Kubr"}, false},  {{"кубер", ""}, true},
        {{"куберk", "Kuber"}, false}, {{"кубер", "Kубер"}, false}, {{"ку\tбер", "K"}, true},
        {{"ку\nбер", "K"}, false},  // a line end stays and is not Cyrillic
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptCorrector::russianInflectionAllowed(c.rule), c.allowed) << c.rule.source;
}

// The four matches are "грифон", "тестовый", "грифоном" and "Грифон тест". The longer "грифон
// тест" wins over "грифон" where both fit.
TEST(TranscriptCorrector, KeptPatternsGiveTheSameResultsAsFreshOnes) {
    // Rules of their own, so the first call compiles them and the second finds them kept.
    const Rules rules = {{"грифон тест", "Gryphon"}, {"грифон", "Griffin"}, {"тестовый", "test"}};
    const auto fresh = TranscriptCorrector::apply("грифон тестовый, грифоном Грифон тест", rules);
    EXPECT_EQ(fresh.text, "Griffin test, Griffin Gryphon");
    EXPECT_EQ(fresh.appliedCount, 4);
    EXPECT_EQ(TranscriptCorrector::apply("грифон тестовый, грифоном Грифон тест", rules), fresh);
    // Another list with a rule in common reuses that rule's pattern.
    EXPECT_EQ(TranscriptCorrector::apply("грифоны", {{"грифон", "Griffin"}}).text, "Griffin");
}
