/*
 * Tests the glossary's sound-alike matching. phoneticKey reduces text to a key of sound classes,
 * similarity and levenshtein compare texts, and matches scans runs of consecutive words for ones
 * whose key comes close to a term's text or one of its aliases. The cases pin the pause and
 * run-length limits, the higher score short keys need, how overlapping candidates are ranked, and
 * the skipping of disabled, empty or short terms, with a log line for each short one. They also
 * check that results come back ordered and disjoint. spoken lays words end to end, so no pause
 * separates them.
 */
#include "LorvaneCore/Glossary/Glossary.h"
#include "LorvaneCore/Log/Logger.h"
#include "Transcript/TranscriptFixtures.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::word;

namespace {

GlossaryTerm term(const char* uuid, std::string text, std::vector<std::string> aliases = {}, bool enabled = true) {
    // The uuid text must be one UUID::parse accepts, because its result is dereferenced without a
    // check.
    return GlossaryTerm{*platform::UUID::parse(uuid), std::move(text), std::move(aliases), enabled};
}

const char* const ID_A = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
const char* const ID_B = "0C247A3E-C36C-495A-93FC-E621E1F86E5F";

// Words one after another with no gaps.
std::vector<TranscriptWord> spoken(std::vector<std::string> texts) {
    std::vector<TranscriptWord> words;
    double time = 0;
    for (auto& text : texts) {
        words.push_back(word(std::move(text), time, time + 0.5));
        time += 0.5;
    }
    return words;
}

}  // namespace

TEST(Glossary, SoundAlikeKeysAndDistances) {
    const std::pair<const char*, const char*> keys[] = {
        {"Бабушка", "папушка"}, {"папушка", "папушка"},
        {"молоко", "малака"},   {"объём", "апим"},
        {"Kafka 2", "kafka2"},  {"нн", "н"},
        {"н н", "н"},           {"н-н", "н"},
        {"с\u0301ок", "ак"},  // a letter with a combining stress mark is no table character
    };
    for (const auto& [text, key] : keys) EXPECT_EQ(Glossary::phoneticKey(text), key) << text;
    // Two empty strings count as identical. One edit in three characters scores 1 − 1/3.
    EXPECT_EQ(Glossary::similarity("", ""), 1);
    EXPECT_DOUBLE_EQ(Glossary::similarity("abc", "abd"), 1 - 1.0 / 3);
    EXPECT_EQ(Glossary::levenshtein("ёж", "еж"), 1u);
    // The е plus combining diaeresis is one grapheme, so it is a single substitution away from
    // "е".
    EXPECT_EQ(Glossary::levenshtein("е\u0308ж", "еж"), 1u) << "a grapheme is one character";
    EXPECT_EQ(Glossary::levenshtein("", "три"), 3u);
}

TEST(Glossary, FindsRunsThatSoundLikeATerm) {
    const auto words = spoken({"мы", "ставим", "«кубер", "нетис».", "завтра"});
    const auto spans = Glossary::matches(words, {term(ID_A, "Kubernetes", {"кубернетес"})});
    ASSERT_EQ(spans.size(), 1u);
    // "«кубер" and "нетис»." together sound like the alias, so the span covers words 2–3. Its text
    // drops the opening « but keeps the last word's closing marks.
    EXPECT_EQ(spans[0].wordRange, WordRange(2, 3));
    EXPECT_EQ(spans[0].text, "Kubernetes».") << "the term's text, never the alias, and the closing marks";
    EXPECT_EQ(spans[0].ruleId, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_GE(spans[0].similarity, 0.85);
}

TEST(Glossary, SkipsDisabledEmptyAndShortTermsAndLogsTheShortOnes) {
    const auto words = spoken({"кубернетес", "граф", "Kafka"});
    LogCapture log;
    const std::vector<GlossaryTerm> terms = {
        term(ID_A, "Kubernetes", {"кубернетес"}, false),
        term(ID_B, "", {"кубернетес"}),
        term("11111111-2222-3333-4444-555555555555", "Граф", {"", "Jira"}),
    };
    // The disabled term and the empty-text term are skipped without a log line, and so is the
    // empty alias. "Граф" and "Jira" each log one line.
    EXPECT_TRUE(Glossary::matches(words, terms).empty());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Словарь: «Граф» слишком короткий для поиска по звучанию — пропускаю",
                                  "Словарь: «Jira» слишком короткий для поиска по звучанию — пропускаю",
                              }));
    Glossary::matches(words, terms);
    EXPECT_EQ(log.messages().size(), 4u) << "logged on every call";
    EXPECT_TRUE(Glossary::matches({}, {term(ID_A, "Kubernetes")}).empty());
}

TEST(Glossary, PausesAndWindowLength) {
    const auto glossary = std::vector<GlossaryTerm>{term(ID_A, "Kubernetes", {"кубер нетес"})};
    auto gap = [&](double pause) {
        return Glossary::matches({word("кубер", 0, 1.0), word("нетес", 1.0 + pause, 2.0 + pause)}, glossary);
    };
    // A 0.6 s pause between the words stops them forming a run, while 0.5 s still allows it.
    EXPECT_TRUE(gap(0.6).empty());
    EXPECT_EQ(gap(0.5).size(), 1u);

    // Five words hold the whole key, but no run is longer than four.
    const auto fiveWords = spoken({"ку", "бер", "не", "те", "с"});
    for (const auto& span : Glossary::matches(fiveWords, {term(ID_A, "Kubernetes", {"кубернетес"})}))
        EXPECT_LE(span.wordRange.count(), 4);
}

TEST(Glossary, ShortKeysNeedAHigherScore) {
    struct Case {
        const char* variant;
        const char* heard;
        bool accepted;
    };
    // Letters that are their own sound class; one substitution in keys of 8, 9
    // and 10 characters scores 0.875, 0.889 and 0.9.
    const Case cases[] = {
        {"лмнрхцчщ", "лмнрхцчл", false},
        {"лмнрхцчща", "лмнрхцчла", true},
        {"лмнрхцчщап", "лмнрхцчлап", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Glossary::matches(spoken({c.heard}), {term(ID_A, c.variant)}).size(), c.accepted ? 1u : 0u)
            << c.variant;
    }
}

TEST(Glossary, OverlapsGoToTheHigherScoreThenTheLongerRunThenTheFirstFound) {
    // Latin letters are their own classes, so the keys are the letters.
    const auto ten = spoken({"abcdfghjkl"});
    auto textOf = [](const std::vector<GlossarySpan>& spans) { return spans.size() == 1 ? spans[0].text : "?"; };
    EXPECT_EQ(
        textOf(Glossary::matches(ten, {term(ID_A, "Nearly", {"abcdfghjkq"}), term(ID_B, "Exact", {"abcdfghjkl"})})),
        "Exact");

    const auto two = spoken({"lmnrx", "ab"});
    // Both score alike, so the run covering both words wins. With identical aliases the term
    // listed first wins.
    EXPECT_EQ(textOf(Glossary::matches(two, {term(ID_A, "Short", {"lmnrx"}), term(ID_B, "Longer", {"lmnrxab"})})),
              "Longer");
    EXPECT_EQ(textOf(Glossary::matches(two, {term(ID_A, "First", {"lmnrx"}), term(ID_B, "Second", {"lmnrx"})})),
              "First");

    // Words that already read as the term give no span, yet keep a weaker rival out.
    const auto written = spoken({"kubernetes"});
    const GlossaryTerm exact = term(ID_A, "Kubernetes");
    const GlossaryTerm rival = term(ID_B, "Kubernetis");
    // The exact reading scores highest, so it claims the word without a span, and the weaker rival
    // only matches when it stands alone.
    EXPECT_TRUE(Glossary::matches(written, {exact, rival}).empty());
    EXPECT_EQ(textOf(Glossary::matches(written, {rival})), "Kubernetis");
}

TEST(Glossary, ResultIsOrderedAndDisjoint) {
    const auto words = spoken({"графана", "и", "кубернетис", "и", "графана.", "кубер", "нетес"});
    const auto spans =
        Glossary::matches(words, {term(ID_A, "Kubernetes", {"кубернетес"}), term(ID_B, "Grafana", {"графана"})});
    ASSERT_EQ(spans.size(), 4u);
    // Spans are sorted by word position, and each starts after the previous one ends.
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_GT(spans[i].wordRange.first(), spans[i - 1].wordRange.last());
    EXPECT_EQ(spans[0].text, "Grafana");
    // The closing period of "графана." carries over to make "Grafana.".
    EXPECT_EQ(spans[2].text, "Grafana.");
    EXPECT_EQ(spans[3].wordRange, WordRange(5, 6));
}
