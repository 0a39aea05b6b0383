/*
 * Applies the correction rules across word boundaries, then strips filler words word by word, and
 * finally drops words that end up empty. corrected joins the words into one ICU string and records
 * each word's UTF-16 range in it. It then groups the words each match reaches into runs, rewrites
 * every run's slice and turns each run into one word, so the output can be shorter than the input.
 */
#include "LorvaneCore/Pipeline/WordCleaning.h"

#include "LorvaneCore/Text/FillerWordRemover.h"
#include "LorvaneCore/Text/TranscriptCorrector.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <algorithm>
#include <unicode/unistr.h>

namespace lorvane {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The words with the rules applied across them.
std::vector<TranscriptWord> corrected(const std::vector<TranscriptWord>& words,
                                      const std::vector<TranscriptCorrection>& rules) {
    // The joined text, with each word's UTF-16 range in it.
    icu::UnicodeString joined;
    // ranges[i] is word i's half-open UTF-16 span in `joined`; for example "ну" and "да" give
    // (0,2) and (3,5).
    std::vector<std::pair<int32_t, int32_t>> ranges;
    ranges.reserve(words.size());
    for (const TranscriptWord& word : words) {
        // Exactly one space between words and none before the first, so a word's begin is the
        // previous end plus one.
        if (!ranges.empty()) joined.append(static_cast<UChar>(u' '));
        const int32_t begin = joined.length();
        joined.append(icu::UnicodeString::fromUTF8(word.text));
        ranges.emplace_back(begin, joined.length());
    }
    const std::string joinedText = utf8(joined);
    const std::vector<TranscriptCorrector::Match> matches = TranscriptCorrector::matches(joinedText, rules);
    // With no match the input comes back unchanged, every field kept.
    if (matches.empty()) return words;

    std::vector<TranscriptWord> result;
    result.reserve(words.size());
    std::size_t nextMatch = 0;
    for (std::size_t first = 0; first < words.size();) {
        // The run: this word and every later one a match starting inside the run reaches.
        std::size_t last = first;
        int32_t runEnd = ranges[first].second;
        std::size_t matchInRun = nextMatch;
        // Matches are consumed in order. A match joins the run if it starts before the run's end,
        // and the run then grows over every word that begins before the match ends. Example: words
        // (0,2) (3,5) (6,9) and a match [0,5) give a run of the first two words ending at 5.
        while (matchInRun < matches.size() && matches[matchInRun].start < runEnd) {
            while (last + 1 < words.size() && ranges[last + 1].first < matches[matchInRun].end) {
                ++last;
                runEnd = ranges[last].second;
            }
            ++matchInRun;
        }
        // The run's slice with its matches replaced.
        const int32_t runStart = ranges[first].first;
        icu::UnicodeString slice;
        int32_t cursor = runStart;
        for (std::size_t m = nextMatch; m < matchInRun; ++m) {
            const auto& match = matches[m];
            slice.append(joined, cursor, match.start - cursor);
            slice.append(icu::UnicodeString::fromUTF8(match.replacement));
            cursor = match.end;
        }
        slice.append(joined, cursor, runEnd - cursor);
        nextMatch = matchInRun;

        // The merged word keeps the first word's other fields and start, takes the last word's end
        // and the lowest confidence in the run. A run of one word without a match comes out with
        // its text unchanged.
        TranscriptWord merged = words[first];
        merged.text = utf8(slice);
        merged.endSeconds = words[last].endSeconds;
        for (std::size_t i = first + 1; i <= last; ++i)
            merged.confidence = std::min(merged.confidence, words[i].confidence);
        result.push_back(std::move(merged));
        first = last + 1;
    }
    return result;
}

}  // namespace

std::vector<TranscriptWord> cleanWords(const std::vector<TranscriptWord>& words, const PipelineOptions& options) {
    std::vector<TranscriptWord> cleaned = options.corrections.empty() ? words : corrected(words, options.corrections);
    if (options.removeFillerWords)
        for (TranscriptWord& word : cleaned)
            word.text = trimmedWhitespaceAndNewlines(FillerWordRemover::apply(word.text).text);
    // Drops words emptied by filler removal, by a replacement with empty text, or already empty on
    // input.
    std::erase_if(cleaned, [](const TranscriptWord& word) { return word.text.empty(); });
    return cleaned;
}

}  // namespace lorvane
