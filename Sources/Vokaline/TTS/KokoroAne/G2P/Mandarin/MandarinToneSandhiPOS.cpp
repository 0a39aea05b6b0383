/*
 * Applies tone sandhi using the caller's word ranges and part-of-speech tags. apply checks the
 * inputs, then runs the 不/一 pass and after it the third-tone pass, both editing syllables in
 * place. The first pass maps each syllable to the word that covers it, so it can spot a lone 一
 * tagged "m". The second pass raises third tones inside each word, then across each adjacent pair
 * of words in list order.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinThirdTones.h"

#include <optional>
#include <stdexcept>

namespace vokaline::MandarinToneSandhiPOS {

namespace {

using MandarinPinyinNormalizer::Syllable;

void checkWords(std::size_t syllableCount, const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    if (words.size() != tags.size())
        throw std::invalid_argument(std::to_string(words.size()) + " words but " + std::to_string(tags.size()) +
                                    " tags");
    if (words.empty()) throw std::invalid_argument("no word for " + std::to_string(syllableCount) + " syllables");
    for (std::size_t index = 0; index < words.size(); ++index) {
        const auto& [lower, upper] = words[index];
        // Empty ranges, where lower == upper, are allowed; the later passes skip them.
        if (lower < 0 || upper < lower || upper > static_cast<std::int64_t>(syllableCount))
            throw std::invalid_argument("word " + std::to_string(index) + " covers syllables " + std::to_string(lower) +
                                        "..<" + std::to_string(upper) + " of " + std::to_string(syllableCount));
    }
}

void applyBuYiSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                     const std::vector<std::string>& tags) {
    // A syllable that no word covers has no entry. Where ranges overlap, the later word in the
    // list wins.
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t word = 0; word < words.size(); ++word)
        for (auto index = words[word].lower; index < words[word].upper; ++index)
            wordOf[static_cast<std::size_t>(index)] = word;
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        auto& syllable = syllables[j];
        // The next syllable has not been changed yet, so the rule sees its original tone, while
        // syllable j-1 may already have been changed.
        const int next = syllables[j + 1].tone;
        if (syllable.base == "bu" && syllable.tone == 4 && next == 4) {
            // This compares bases only: in "shi4 bu4 shi4" both neighbours spell "shi", so bu
            // keeps tone 4. The check ignores word boundaries.
            if (!(j > 0 && syllables[j - 1].base == syllables[j + 1].base)) syllable.tone = 2;
        } else if (syllable.base == "yi" && syllable.tone == 1) {
            const auto word = wordOf[j];
            // Only a one-syllable word tagged "m" that holds 一 keeps its tone. A yi inside a
            // longer word, or one no word covers, still changes.
            if (word && words[*word].upper - words[*word].lower == 1 && tags[*word] == "m") continue;
            if (next >= 1 && next <= 3)
                syllable.tone = 4;
            else if (next == 4)
                syllable.tone = 2;
        }
    }
}

void applyThirdToneSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words) {
    for (const auto& [lower, upper] : words)
        MandarinThirdTones::raiseRuns(syllables, static_cast<std::size_t>(lower), static_cast<std::size_t>(upper));
    // This handles runs across adjacent words. For the words [ni3] and [hao3], the in-word pass
    // leaves both at 3, and this step makes them ni2 hao3. It reads the tones left by the in-word
    // raising.
    for (std::size_t word = 0; word + 1 < words.size(); ++word) {
        const auto& earlier = words[word];
        const auto& later = words[word + 1];
        if (earlier.upper == earlier.lower || later.upper == later.lower) continue;
        auto& last = syllables[static_cast<std::size_t>(earlier.upper - 1)];
        if (last.tone == 3 && syllables[static_cast<std::size_t>(later.lower)].tone == 3) last.tone = 2;
    }
}

}  // namespace

void apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags) {
    // A single syllable returns before the check, so its words and tags are never checked.
    if (syllables.size() <= 1) return;
    checkWords(syllables.size(), words, tags);
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

}  // namespace vokaline::MandarinToneSandhiPOS
