/*
 * Checks cleanWords, which applies correction rules and filler removal to timed words. Corrections
 * may span several words: a match becomes one word running from the first word's start to the last
 * word's end, and it keeps the text outside the match. Single-word results must equal what
 * TranscriptCorrector or FillerWordRemover gives for that word alone, and words left empty are
 * dropped.
 */
#include "LorvaneCore/Pipeline/WordCleaning.h"
#include "LorvaneCore/Text/FillerWordRemover.h"
#include "LorvaneCore/Text/TranscriptCorrector.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

// Builds default options with the given rules and filler setting.
PipelineOptions withRules(std::vector<TranscriptCorrection> rules, bool fillers = false) {
    PipelineOptions options;
    options.corrections = std::move(rules);
    options.removeFillerWords = fillers;
    return options;
}

}  // namespace

TEST(WordCleaningTest, RulesMatchAcrossWords) {
    const std::vector<TranscriptWord> words = {
        {"джава", 1.0, 1.3, 0.9f}, {"скрипт,", 1.4, 1.9, 0.6f}, {"лямбды", 2.0, 2.5, 0.8f}};
    // джава and скрипт, merge into JavaScript, spanning 1.0 to 1.9 and keeping the trailing comma;
    // лямбды, an inflected form, is replaced too.
    const auto cleaned = cleanWords(words, withRules({{"джава скрипт", "JavaScript"}, {"лямбда", "lambda"}}));
    EXPECT_EQ(cleaned, (std::vector<TranscriptWord>{{"JavaScript,", 1.0, 1.9, 0.6f}, {"lambda", 2.0, 2.5, 0.8f}}));

    // A rule over three words, in the middle of others, with text before it inside its first word.
    const std::vector<TranscriptWord> longer = {
        {"а", 0, 1, 0.9f}, {"«раз", 1, 2, 0.5f}, {"два", 2, 3, 0.7f}, {"три»", 3, 4, 0.4f}, {"конец", 4, 5, 0.9f}};
    // The guillemets outside the matched words survive around the replacement, which spans 1 to 4.
    EXPECT_EQ(cleanWords(longer, withRules({{"раз два три", "123"}})),
              (std::vector<TranscriptWord>{{"а", 0, 1, 0.9f}, {"«123»", 1, 4, 0.4f}, {"конец", 4, 5, 0.9f}}));
}

TEST(WordCleaningTest, OneWordAtATimeAsTheCorrectorDoes) {
    const std::vector<TranscriptCorrection> rules = {
        {"кубер", "Kubernetes"}, {"гит хаб", "GitHub"}, {"постгрес", "PostgreSQL"}, {"удалить", ""}};
    for (const char* text : {"кубер", "Кубер,", "постгресом", "кубернетес", "гит", "удалить", "(кубер)"}) {
        SCOPED_TRACE(text);
        const auto cleaned = cleanWords({{text, 3, 4, 0.5f}}, withRules(rules));
        // The expected text is the corrector's own result for the single word, so the two cannot
        // drift apart.
        const std::string expected = TranscriptCorrector::apply(text, rules).text;
        if (expected.empty()) {
            EXPECT_TRUE(cleaned.empty()) << "a word the rules empty is dropped";
        } else {
            ASSERT_EQ(cleaned.size(), 1u);
            EXPECT_EQ(cleaned[0].text, expected);
            EXPECT_EQ(cleaned[0].startSeconds, 3);
        }
    }
}

TEST(WordCleaningTest, FillersAreRemovedPerWord) {
    const std::vector<TranscriptWord> words = {
        {"Эм,", 0, 1, 0.9f}, {"hmm", 1, 2, 0.9f}, {"um, okay", 2, 3, 0.9f}, {"дом", 3, 4, 0.9f}};
    PipelineOptions options;
    options.removeFillerWords = true;
    const auto cleaned = cleanWords(words, options);
    std::vector<TranscriptWord> expected;
    for (const auto& word : words) {
        // Expected words come from the remover applied per word and trimmed, with empty results
        // dropped.
        const std::string text = trimmedWhitespaceAndNewlines(FillerWordRemover::apply(word.text).text);
        if (!text.empty()) expected.push_back({text, word.startSeconds, word.endSeconds, word.confidence});
    }
    EXPECT_EQ(cleaned, expected);
    // At least one word is removed entirely, and the last word survives.
    EXPECT_LT(cleaned.size(), words.size()) << "a filler alone is dropped";
    EXPECT_EQ(cleaned.back().text, "дом");
    EXPECT_EQ(cleanWords(words, PipelineOptions{}), words) << "nothing to do";
}
