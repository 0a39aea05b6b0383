/*
 * Checks Mandarin tone sandhi on syllable lists built from strings like "bu4 shi4". One pass
 * applies the 不, 一 and third-tone rules over the whole run; a second, part-of-speech pass also
 * takes word ranges and tags. Each case compares the resulting tones as a space-separated string.
 * The last test checks that malformed word lists throw before any tone is changed.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include <sstream>

#include <gtest/gtest.h>

using namespace vokaline;
using MandarinPinyinNormalizer::Syllable;
using WordRanges = std::vector<MandarinToneSandhiPOS::WordRange>;
using Tags = std::vector<std::string>;

namespace {

// "bu4 shi4" → syllables; tones of a list → "4 2".
std::vector<Syllable> syllables(const std::string& text) {
    std::vector<Syllable> list;
    std::istringstream words(text);
    // The last character of each word is its tone digit and the rest is the syllable; the third
    // field is false for every syllable.
    for (std::string word; words >> word;) list.push_back({word.substr(0, word.size() - 1), word.back() - '0', false});
    return list;
}

std::string toneString(const std::vector<Syllable>& list) {
    std::string text;
    for (const auto& syllable : list) text += (text.empty() ? "" : " ") + std::to_string(syllable.tone);
    return text;
}

}  // namespace

TEST(MandarinToneSandhi, BuYiAndThirdTonesChangeOnTheRunAsAWhole) {
    // 不 before tone 4 becomes 2; 一 becomes 2 before tone 4 and 4 before tones 1 to 3, but stays 1
    // before the neutral tone 5; in a run of third tones every one but the last becomes 2, as in
    // "wo3 ye3 hao3" giving 2 2 3.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bu4 shi4", "2 4"},
        {"bu4 dui4 bu4 qu4", "2 4 2 4"},
        {"yi1 ge4", "2 4"},
        {"yi1 tian1", "4 1"},
        {"yi1 nian2", "4 2"},
        {"yi1 qi3", "4 3"},
        {"yi1 ge5", "1 5"},
        {"ni3 hao3", "2 3"},
        {"wo3 ye3 hao3", "2 2 3"},
        {"ni3 shi4 hao3", "3 4 3"},
        {"shi4 bu4 shi4", "4 2 4"},
        {"yi1 bu4 yi1", "2 4 1"},
        {"ni3", "3"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        auto list = syllables(text);
        MandarinToneSandhi::apply(list);
        EXPECT_EQ(toneString(list), expected) << text;
    }
}

TEST(MandarinToneSandhiPOS, WordsAndTagsDecideBuYiAndThirdTones) {
    struct Case {
        std::string text;
        WordRanges words;
        Tags tags;
        std::string expected;
    };
    // With tags, 不 between two equal verbs keeps tone 4, and third tones still change inside and
    // across words, as "wo3 xiang3 mai3" giving 3 2 3 shows.
    const std::vector<Case> cases = {
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "4 4 4"},  // the A-不-A question
        {"bu4 shi4", {{0, 1}, {1, 2}}, {"d", "v"}, "2 4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "1 4"},  // a numeral word of its own
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"d", "q"}, "2 4"},
        {"yi1 ding4", {{0, 2}}, {"m"}, "2 4"},  // "m", but not alone in its word
        {"yi1 tian1", {{0, 1}, {1, 2}}, {"x", "n"}, "4 1"},
        {"ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}, "2 3"},
        {"zhan3 lan3 guan3", {{0, 2}, {2, 3}}, {"n", "n"}, "2 2 3"},
        {"wo3 xiang3 mai3", {{0, 1}, {1, 3}}, {"r", "v"}, "3 2 3"},
        {"ni3 ni3", {{0, 1}, {1, 1}, {1, 2}}, {"r", "x", "r"}, "3 3"},  // an empty word between them
        {"ni3", {}, {}, "3"},                                           // one syllable: no checks
    };
    for (const auto& [text, words, tags, expected] : cases) {
        auto list = syllables(text);
        MandarinToneSandhiPOS::apply(list, words, tags);
        EXPECT_EQ(toneString(list), expected) << text;
    }
}

TEST(MandarinToneSandhiPOS, BrokenWordListsAreRefusedBeforeAnyChange) {
    const std::vector<std::pair<WordRanges, Tags>> cases = {
        {{{0, 1}, {1, 2}}, {"r"}},  // a tag short
        {{}, {}},                   // no word for two syllables
        {{{0, 3}}, {"n"}},          // past the end
        {{{-1, 1}, {1, 2}}, {"n", "n"}},
        {{{1, 0}, {1, 2}}, {"n", "n"}},  // inverted
    };
    for (const auto& [words, tags] : cases) {
        auto list = syllables("ni3 hao3");
        EXPECT_THROW(MandarinToneSandhiPOS::apply(list, words, tags), std::invalid_argument);
        // The tones are still 3 3 after each throw, so the word list is validated before the
        // syllables are modified.
        EXPECT_EQ(toneString(list), "3 3");
    }
}
