// The rescorer's spelling search: findCandidateTermsForWord for the 30 words
// of a 10-second window, each with its following words, against 100 terms by
// linear scan, and against 10,000 terms through the BK-tree.
#include "MadeUpVocabulary.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;

const std::vector<std::string> syllables = {"ka",   "ro", "mi", "sen", "tor", "lu", "bex", "na", "vi",  "dra", "po",
                                            "quil", "es", "an", "zu",  "rel", "ti", "gor", "ha", "mon", "cy",  "fe"};

// Builds a rescorer over termCount texts that madeUpTexts composes from the syllable list, with no
// tree attached, so its candidate search scans the terms linearly.
VocabularyRescorer rescorerOf(size_t termCount) {
    std::vector<CustomVocabularyTerm> terms;
    for (const std::string& text : madeUpTexts(termCount, 3, syllables)) terms.emplace_back(text);
    return VocabularyRescorer(AppLogger("VocabularyRescorer"), nullptr,
                              CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3), nullptr, false,
                              false, nullptr, 3, VocabularyRescorer::Config());
}

// A window's normalised words: everyday words with made-up names among them.
std::vector<std::string> windowWords() {
    // These are 30 words, about a 10-second window; the loop below overwrites positions 3, 7, 11,
    // 15, 19 and 23 with made-up names.
    std::vector<std::string> words = {"we",    "moved", "the",    "cluster", "to",      "a",       "new",  "region",
                                      "last",  "week",  "and",    "the",     "latency", "dropped", "by",   "half",
                                      "after", "that",  "change", "so",      "now",     "we",      "plan", "to",
                                      "do",    "the",   "same",   "for",     "the",     "queue"};
    const std::vector<std::string> names = madeUpTexts(6, 3, syllables);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = VocabularyRescorer::normalizeForSimilarity(names[i]);
        // When the normalised name has no space, find returns npos and substr keeps the whole
        // name.
        words[4 * i + 3] = name.substr(0, name.find(' '));  // a name as recognised, one word of it
    }
    return words;
}

// Returns up to three words after index, clamped at the end: index 27 gets words 28 and 29, and
// index 29 gets an empty list.
std::vector<std::string> followingOf(const std::vector<std::string>& words, size_t index) {
    return {words.begin() + static_cast<ptrdiff_t>(index + 1),
            words.begin() + static_cast<ptrdiff_t>(std::min(words.size(), index + 4))};
}

void searchWindow(benchmark::State& state, const VocabularyRescorer& rescorer) {
    const std::vector<std::string> words = windowWords();
    size_t candidates = 0;
    for (auto _ : state) {
        // The count is reset on each iteration, so the counter reports the candidates of one
        // window rather than a running total.
        candidates = 0;
        for (size_t i = 0; i < words.size(); ++i)
            candidates += rescorer.findCandidateTermsForWord(words[i], followingOf(words, i), 0.5f).size();
        benchmark::DoNotOptimize(candidates);
    }
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["words"] = static_cast<double>(words.size());
}

}  // namespace

static void BM_CandidateSearchLinearHundredTerms(benchmark::State& state) { searchWindow(state, rescorerOf(100)); }
BENCHMARK(BM_CandidateSearchLinearHundredTerms)->Unit(benchmark::kMillisecond);

static void BM_CandidateSearchTreeTenThousandTerms(benchmark::State& state) {
    // The same search runs against 10,000 terms, this time through the BK-tree that withBKTree
    // attaches.
    const VocabularyRescorer rescorer = rescorerOf(10000).withBKTree();
    searchWindow(state, rescorer);
    // The nodes the tree visits per word, for the queries the search makes
    // (the word, the glued two and three words, the phrases) at a floor of 0.5.
    const std::vector<std::string> words = windowWords();
    size_t visited = 0;
    // Counts every call the tree's search makes to the callback for a query at the given radius.
    const auto count = [&](const std::string& query, int64_t radius) {
        rescorer.bkTree()->search(query, radius, [&](const std::string&) { ++visited; });
    };
    // The radius is min(cap, floor(0.5 × max(length, 3))). For "we": 0.5 × 3 = 1.5, giving 1. For
    // "cluster": 3.5, giving 3. For the phrase "the new cluster" with cap 4: 7.5, capped at 4.
    const auto radius = [](const std::string& text, int64_t cap) {
        return std::min<int64_t>(cap,
                                 static_cast<int64_t>(0.5f * static_cast<float>(std::max<size_t>(text.size(), 3))));
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::vector<std::string> following = followingOf(words, i);
        count(words[i], radius(words[i], 3));
        if (following.empty()) continue;
        count(words[i] + following[0], radius(words[i] + following[0], 3));
        // The three-word glue is queried only when at least two words follow and the glued text is
        // longer than 5 characters.
        if (following.size() >= 2 && (words[i] + following[0] + following[1]).size() > 5)
            count(words[i] + following[0] + following[1], radius(words[i] + following[0] + following[1], 3));
        std::string phrase = words[i];
        // Phrases grow one following word at a time with spaces kept, up to three more words, each
        // queried with cap 4.
        for (const std::string& next : following) {
            phrase += " " + next;
            count(phrase, radius(phrase, 4));
        }
    }
    // The total is divided by the 30 window words, not by the number of queries.
    state.counters["visitedPerWord"] = static_cast<double>(visited) / static_cast<double>(words.size());
}
BENCHMARK(BM_CandidateSearchTreeTenThousandTerms)->Unit(benchmark::kMillisecond);
