/*
 * Generates a synthetic lexicon file and times loading it through the lexicon cache, against two
 * reference points on the same file: tables built from a parsed document and a bare simdjson
 * parse. It then times phonemizing text whose words are all in the lexicon, and, when a G2P model
 * directory is configured, one word through the shared G2P model. Every benchmark writes its file
 * into its own scratch folder before the timed loop, so writing is never measured.
 */
#include "BenchmarkFolder.h"
#include "Platform/Files/FileContents.h"
#include "TestPaths.h"
#include "Vokaline/TTS/G2P/G2PModel.h"
#include "Vokaline/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"
#include "Vokaline/TTS/Shared/LexiconTables.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <simdjson.h>
#include <string>

#include <benchmark/benchmark.h>

using lorvane::benchmarks::BenchmarkFolder;
using vokaline::KokoroAneEnglishPhonemizer;
using vokaline::LexiconAssetCache;

namespace {

// There are 24 tokens; the last two are left out of allowedTokens, so words that use them exercise
// the filter.
const std::vector<std::string> phonemeTokens = {"ə", "ɪ", "ˈ", "ˌ", "t", "n", "s", "ɹ", "l", "d", "k", "æ",
                                                "m", "z", "ð", "w", "p", "v", "b", "f", "ɑ", "ː", "i", "eɪ"};

// A made-up word of letters: the index spelled in base 26, so every word differs.
std::string syntheticWord(size_t index) {
    std::string word;
    do {
        word += static_cast<char>('a' + index % 26);
        index /= 26;
    } while (index > 0);
    return word + "ing";
}

// "us_lexicon_cache.json" of 200,000 words (about 15 MB) with tokens of the alphabet above.
void writeLexicon(const std::filesystem::path& folder, size_t words) {
    // A fixed seed produces an identical file on every run.
    std::mt19937 generator(3);
    std::uniform_int_distribution<size_t> token(0, phonemeTokens.size() - 1), length(4, 9);
    std::ofstream file(folder / LexiconAssetCache::fileName);
    file << "{\"lower\": {";
    for (size_t i = 0; i < words; ++i) {
        // A separator goes before every entry but the first, and each word gets 4 to 9 tokens.
        file << (i ? ",\n" : "") << '"' << syntheticWord(i) << "\": [";
        const size_t count = length(generator);
        for (size_t t = 0; t < count; ++t) file << (t ? ", " : "") << '"' << phonemeTokens[token(generator)] << '"';
        file << ']';
    }
    // This closes the "lower" map and adds a case-sensitive map of two entries; "aɪ" is not among
    // phonemeTokens.
    file << "}, \"caseSensitive\": {\"A\": [\"eɪ\"], \"I\": [\"aɪ\"]}}";
}

// Dropping the last two elements leaves out "i" and "eɪ".
std::set<std::string> allowedTokens() { return {phonemeTokens.begin(), phonemeTokens.end() - 2}; }

}  // namespace

// Reading and filtering the whole lexicon (target: under 0.5 s).
static void BM_LexiconLoad200kWords(benchmark::State& state) {
    const BenchmarkFolder folder("lexicon-benchmark");
    writeLexicon(folder.path(), 200'000);
    for (auto _ : state) {
        // The cache is constructed fresh in each iteration, so every pass does a full load.
        LexiconAssetCache cache;
        cache.ensureLoaded(folder.path(), allowedTokens());
        benchmark::DoNotOptimize(cache.lexicons());
    }
}
BENCHMARK(BM_LexiconLoad200kWords)->Unit(benchmark::kMillisecond)->Iterations(3);

// Anchors of the load, on the same file: the tables built by walking a whole
// parsed document, and the vectorised parse of the text alone (no tables).
static void BM_LexiconDocumentReader200kWords(benchmark::State& state) {
    const BenchmarkFolder folder("lexicon-document-benchmark");
    writeLexicon(folder.path(), 200'000);
    for (auto _ : state) {
        // The filter is constructed and the file is read inside the loop, so both count in the
        // time.
        vokaline::LexiconTokenFilter filter(allowedTokens());
        benchmark::DoNotOptimize(vokaline::readLexiconTablesFromDocument(
            platform::readFileContents(folder.path() / LexiconAssetCache::fileName), filter));
    }
}
BENCHMARK(BM_LexiconDocumentReader200kWords)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_LexiconParseOnly200kWords(benchmark::State& state) {
    const BenchmarkFolder folder("lexicon-parse-benchmark");
    writeLexicon(folder.path(), 200'000);
    for (auto _ : state) {
        // The parser is created per iteration, so its allocation is timed too; only the error code
        // is kept.
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        const auto error =
            parser.parse(platform::readFileContents(folder.path() / LexiconAssetCache::fileName)).get(root);
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(BM_LexiconParseOnly200kWords)->Unit(benchmark::kMillisecond)->Iterations(3);

// 2,000 words, each found in the lexicon (target: under 10 ms).
static void BM_PhonemizeLexiconHits(benchmark::State& state) {
    const BenchmarkFolder folder("phonemize-benchmark");
    // 20,000 words cover every index the text uses (at most 1999·7 = 13,993), so each word is a
    // lexicon hit.
    writeLexicon(folder.path(), 20'000);
    LexiconAssetCache cache;
    cache.ensureLoaded(folder.path(), allowedTokens());
    const auto lexicons = cache.lexicons();
    const KokoroAneEnglishPhonemizer phonemizer(lexicons.wordToPhonemes, lexicons.caseSensitiveWordToPhonemes, {},
                                                {",", "."});
    std::string text;
    // Every tenth word is followed by ". ", one of the two punctuation marks given to the
    // phonemizer.
    for (size_t i = 0; i < 2000; ++i) text += syntheticWord(i * 7) + (i % 10 == 9 ? ". " : " ");
    // The fallback resolves nothing.
    const KokoroAneEnglishPhonemizer::Fallback fallback = [](const std::string&) { return std::nullopt; };
    for (auto _ : state) benchmark::DoNotOptimize(phonemizer.phonemize(text, fallback));
}
BENCHMARK(BM_PhonemizeLexiconHits)->Unit(benchmark::kMillisecond);

#ifdef VOKALINE_ENGLISH_G2P_DIR
// One out-of-lexicon word of eight letters through the copy model (target: under 0.5 ms).
static void BM_G2PEightLetterWord(benchmark::State& state) {
    const BenchmarkFolder home("g2p-benchmark");
    ::setenv("HOME", home.path().c_str(), 1);
    const auto models = home.path() / ".cache" / "vokaline" / "Models" / "kokoro";
    std::filesystem::create_directories(models);
    std::filesystem::copy(std::filesystem::path(VOKALINE_ENGLISH_G2P_DIR) / "kokoro", models,
                          std::filesystem::copy_options::recursive);
    vokaline::G2PModel& model = vokaline::G2PModel::shared();
    model.ensureModelsAvailable();
    for (auto _ : state) benchmark::DoNotOptimize(model.phonemize("sandwich"));
}
BENCHMARK(BM_G2PEightLetterWord)->Unit(benchmark::kMicrosecond);
#endif
