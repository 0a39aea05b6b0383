// Custom vocabularies: loading a JSON file of 10,000 terms with aliases (every
// text through the sanitiser), normalising and comparing 10,000 transcript
// words with terms, and the normalised forms of every term of a 1,000-term
// vocabulary (each scans the vocabulary for entries of the same text).
#include "MadeUpVocabulary.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescorerTextUtilities.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
namespace fs = std::filesystem;

// Names with capitals and an accent among their syllables.
std::vector<std::string> names(size_t count, uint64_t seed) {
    // Capitalised syllables and the accented "rél" give the normalisation and sanitising steps
    // case and accents to handle.
    static const std::vector<std::string> syllables = {"Ka", "ro",  "Mi", "sen",  "tor", "lu", "Bex", "na",
                                                       "vi", "dra", "po", "quil", "es",  "an", "zu",  "rél"};
    return madeUpTexts(count, seed, syllables);
}

std::vector<CustomVocabularyTerm> termsWithAliases(size_t count) {
    const std::vector<std::string> texts = names(count, 5);
    // Aliases come from a different seed and twice as many names, with term i taking names 2i and
    // 2i + 1.
    const std::vector<std::string> aliases = names(2 * count, 9);
    std::vector<CustomVocabularyTerm> terms;
    for (size_t i = 0; i < count; ++i)
        terms.emplace_back(texts[i], 1.0f, std::vector<std::string>{aliases[2 * i], aliases[2 * i + 1]});
    return terms;
}

}  // namespace

static void BM_LoadJsonVocabularyOfTenThousandTerms(benchmark::State& state) {
    nlohmann::json document = {{"terms", nlohmann::json::array()}, {"minSimilarity", 0.6}};
    // The file is built and written once, before the loop, from each term's toJSON with an indent
    // of 1.
    for (const auto& term : termsWithAliases(10000)) document["terms"].push_back(term.toJSON());
    const fs::path file = fs::temp_directory_path() / ("custom-vocabulary-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << document.dump(1);
    size_t terms = 0;
    for (auto _ : state) {
        // Each iteration reads and parses the file afresh, so file reading, JSON parsing and
        // sanitising all fall inside the measured time.
        const auto context = CustomVocabularyContext::loadVocabularyFile(file);
        terms = context.terms.size();
        benchmark::DoNotOptimize(context.terms.data());
    }
    fs::remove(file);
    state.counters["terms"] = static_cast<double>(terms);
}
BENCHMARK(BM_LoadJsonVocabularyOfTenThousandTerms)->Unit(benchmark::kMillisecond);

static void BM_NormalizeAndCompareTenThousandPairs(benchmark::State& state) {
    const std::vector<std::string> words = names(10000, 21);
    // Different seeds give two different name lists, which are compared pair by pair.
    const std::vector<std::string> texts = names(10000, 23);
    for (auto _ : state) {
        float total = 0;
        for (size_t i = 0; i < words.size(); ++i)
            total += stringSimilarity(normalizeForSimilarity(words[i]), normalizeForSimilarity(texts[i]));
        benchmark::DoNotOptimize(total);
    }
    state.counters["pairs"] = static_cast<double>(words.size());
}
BENCHMARK(BM_NormalizeAndCompareTenThousandPairs)->Unit(benchmark::kMillisecond);

static void BM_NormalizedFormsOfAThousandTerms(benchmark::State& state) {
    // The vocabulary is built once, outside the loop, so only the forms are timed.
    const CustomVocabularyContext vocabulary(termsWithAliases(1000), 0.5f, -12.0f, 0.52f, 0.54f, 3);
    size_t forms = 0;
    for (auto _ : state) {
        // Reset each pass, so the counter reports one pass's total.
        forms = 0;
        for (const auto& term : vocabulary.terms) forms += buildNormalizedForms(vocabulary, term).size();
        benchmark::DoNotOptimize(forms);
    }
    state.counters["forms"] = static_cast<double>(forms);
}
BENCHMARK(BM_NormalizedFormsOfAThousandTerms)->Unit(benchmark::kMillisecond);
