/*
 * Times phonemising a fixed text of about 10,000 characters through MandarinG2P in three setups:
 * dictionary only, with the jieba HMM, and with a user lexicon that holds a 100-character word.
 * The dictionary is loaded once through a function-local static and shared by every setup. text()
 * draws words with a fixed seed from sorted keys, so every setup gets the same input, and
 * phonemize() times only the phonemize call.
 */
#include "Platform/UnicodeText.h"
#include "TestPaths.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using namespace vokaline;

const fs::path data = VOKALINE_MANDARIN_DATA_DIR;

std::shared_ptr<const MandarinPinyinDict> dictionary() {
    static const auto dict = std::make_shared<const MandarinPinyinDict>(
        MandarinPinyinDict::load(data / "pinyin_single.bin", data / "pinyin_phrases.bin"));
    return dict;
}

// 10,000 characters of words drawn at random from the dictionary's phrases, with a
// full-width comma now and then.
std::string text() {
    std::vector<const std::string*> keys;
    for (const auto& [key, readings] : dictionary()->phrases()) keys.push_back(&key);
    // Sorting makes the seeded draws independent of the order in which phrases() iterates.
    std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::mt19937 random(11);
    std::string result;
    std::size_t characters = 0;
    while (characters < 10'000) {
        result += *keys[random() % keys.size()];
        // About one word in eight is followed by the full-width comma.
        if (random() % 8 == 0) result += "\uFF0C";
        // Recounts the whole string each time, so the loop ends with the first word, or comma,
        // that brings the total to 10,000 or more.
        characters = platform::characterCount(result);
    }
    return result;
}

void phonemize(benchmark::State& state, const MandarinG2P& g2p) {
    const std::string input = text();
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(input));
    // Items are fixed at 10,000 per call, even though the text can run slightly longer.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}

}  // namespace

static void BM_PhonemizeTenThousandCharacters(benchmark::State& state) {
    // No HMM is passed, and nullptr is also given for the third argument.
    phonemize(state, MandarinG2P(dictionary(), nullptr, nullptr));
}
BENCHMARK(BM_PhonemizeTenThousandCharacters)->Unit(benchmark::kMillisecond);

static void BM_PhonemizeTenThousandCharactersWithHmm(benchmark::State& state) {
    phonemize(state,
              MandarinG2P(dictionary(), std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(data)),
                          nullptr));
}
BENCHMARK(BM_PhonemizeTenThousandCharactersWithHmm)->Unit(benchmark::kMillisecond);

// The same text with a user lexicon whose longest word is 100 characters: every
// position looks up candidates of up to 100 characters.
static void BM_PhonemizeTenThousandCharactersWithLongLexiconWord(benchmark::State& state) {
    const std::string input = text();
    const auto characters = platform::splitIntoCharacters(input);
    std::string longWord;
    // Takes every seventh character of the text, wrapping at its end, so index i * 7 gives
    // character 21 at i = 3. The result is a 100-character word.
    for (std::size_t i = 0; i < 100; ++i) longWord += characters[i * 7 % characters.size()];
    MandarinG2P g2p(dictionary(), nullptr, nullptr);
    // One entry per line: the word, then its readings.
    g2p.setCustomLexicon(MandarinCustomLexicon::parse(longWord + " ma1\n你好 ni3 hao3\n北京 bei3 jing1\n"));
    phonemize(state, g2p);
}
BENCHMARK(BM_PhonemizeTenThousandCharactersWithLongLexiconWord)->Unit(benchmark::kMillisecond);
