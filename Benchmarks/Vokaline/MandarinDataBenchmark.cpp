/*
 * Benchmarks for the Mandarin G2P data. It times loading the pinyin dictionary against a bare read
 * and record walk of the same two files, HMM segmentation against plain character splitting on two
 * kinds of text, g2pW disambiguation against the same number of bare model predictions, and
 * custom-lexicon longest matches from every position. The dictionary is loaded once through a
 * function-local static and shared by every benchmark. The generated texts come from fixed seeds,
 * so each run measures the same input. Each "anchor" benchmark does only the first part of its
 * partner's work, so the gap between the two is the extra work.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/Files/FileContents.h"
#include "Platform/UnicodeText.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include <cstring>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using namespace vokaline;

const fs::path data = VOKALINE_MANDARIN_DATA_DIR;
const fs::path g2pwFolder = fs::path(VOKALINE_G2PW_MODEL_DIR) / "g2pw";

// Text of about `characters` characters, words drawn at random from the dictionary's phrases.
std::string phraseText(const MandarinPinyinDict& dict, std::size_t characters) {
    // The keys are sorted so that the seeded draws pick the same words whatever order phrases()
    // iterates in.
    std::vector<const std::string*> keys;
    for (const auto& [key, readings] : dict.phrases()) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::mt19937 random(7);
    std::string text;
    std::size_t count = 0;
    // Counts characters, not bytes, and stops only after a whole word, so the text can end up to
    // one word past the target.
    while (count < characters) {
        const std::string& word = *keys[random() % keys.size()];
        text += word;
        count += platform::characterCount(word);
    }
    return text;
}

const MandarinPinyinDict& dictionary() {
    // Built on the first call and then reused; the first caller pays for the load, outside any
    // timed loop that calls this only in its setup.
    static const MandarinPinyinDict dict =
        MandarinPinyinDict::load(data / "pinyin_single.bin", data / "pinyin_phrases.bin");
    return dict;
}

std::shared_ptr<coreml::MLModel> g2pwBundle() {
    // Each call loads a fresh model, set to run on the CPU only.
    return coreml::MLModel::load(g2pwFolder / "g2pw.mlmodelc",
                                 MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly));
}

// Ideographs drawn evenly from the main Han block: most of them rare, many without an emission.
std::string randomHanText(std::size_t characters) {
    std::mt19937 random(11);
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        // The range holds 0x9FFF - 0x4E00 + 1 = 20992 code points, every one between 0x800 and
        // 0xFFFF, so each fits in three UTF-8 bytes.
        const char32_t scalar = 0x4E00 + random() % (0x9FFF - 0x4E00 + 1);
        // UTF-8 three-byte form: a 1110xxxx lead byte with the top four bits, then two 10xxxxxx
        // bytes with six bits each; 0x4E00 becomes E4 B8 80.
        text += static_cast<char>(0xE0 | (scalar >> 12));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return text;
}

void segment(benchmark::State& state, const std::string& text) {
    // The tables are loaded and the HMM built before timing starts, so only segment() is measured.
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(data));
    for (auto _ : state) benchmark::DoNotOptimize(hmm.segment(text));
    // Items are characters, so the rate is reported as characters per second and compares directly
    // with split().
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * platform::characterCount(text)));
}

// The segmenter's anchor: the split into characters alone, which it does first.
void split(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::splitIntoCharacters(text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * platform::characterCount(text)));
}

}  // namespace

static void BM_PinyinDictLoad(benchmark::State& state) {
    // The byte total is worked out once, before the loop, so the reported rate is file bytes
    // loaded per second.
    const auto bytes = fs::file_size(data / "pinyin_single.bin") + fs::file_size(data / "pinyin_phrases.bin");
    for (auto _ : state)
        benchmark::DoNotOptimize(MandarinPinyinDict::load(data / "pinyin_single.bin", data / "pinyin_phrases.bin"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // These counters come from the shared cached dictionary after timing has ended, so they add no
    // time to the loads.
    state.counters["singles_bytes"] = static_cast<double>(fs::file_size(data / "pinyin_single.bin"));
    state.counters["phrases_bytes"] = static_cast<double>(fs::file_size(data / "pinyin_phrases.bin"));
    state.counters["phrases"] = static_cast<double>(dictionary().phrases().size());
    state.counters["singles"] = static_cast<double>(dictionary().singles().size());
}
BENCHMARK(BM_PinyinDictLoad)->Unit(benchmark::kMillisecond);

// The load's anchor: both files read and their records walked, nothing built.
static void BM_PinyinDictReadAndScan(benchmark::State& state) {
    // Each text is a length byte followed by that many bytes. The walk jumps 1 + length per text
    // and stops early at the end of the buffer; a byte of 3 moves the position on by 4.
    const auto skipTexts = [](std::string_view bytes, std::size_t& position, std::size_t count) {
        for (std::size_t i = 0; i < count && position < bytes.size(); ++i)
            position += 1 + static_cast<unsigned char>(bytes[position]);
    };
    for (auto _ : state) {
        const std::string singles = platform::readFileContents(data / "pinyin_single.bin");
        const std::string phrases = platform::readFileContents(data / "pinyin_phrases.bin");
        std::size_t records = 0;
        // Each single record has a 5-byte header, and the header's last byte counts the texts that
        // follow it.
        for (std::size_t position = 0; position + 5 <= singles.size(); ++records) {
            position += 5;
            skipTexts(singles, position, static_cast<unsigned char>(singles[position - 1]));
        }
        for (std::size_t position = 0; position + 3 <= phrases.size(); ++records) {
            // A phrase record starts with a two-byte little-endian length L and takes 3 + L bytes,
            // with its last byte counting the texts after it. The bytes 06 00 give L = 6, so the
            // position moves on by 9 and the count is read at position - 1.
            const std::size_t length = static_cast<unsigned char>(phrases[position]) |
                                       static_cast<std::size_t>(static_cast<unsigned char>(phrases[position + 1])) << 8;
            position += 3 + length;
            // A record that claims more bytes than are left ends the walk instead of reading past
            // the buffer.
            if (position > phrases.size()) break;
            skipTexts(phrases, position, static_cast<unsigned char>(phrases[position - 1]));
        }
        // Keeps the record tally alive, so the compiler cannot drop the scan.
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_PinyinDictReadAndScan)->Unit(benchmark::kMillisecond);

static void BM_SegmentHundredThousandCharacters(benchmark::State& state) {
    // The same seeded text as the split benchmark below, so the two times can be compared
    // directly.
    segment(state, phraseText(dictionary(), 100'000));
}
BENCHMARK(BM_SegmentHundredThousandCharacters)->Unit(benchmark::kMillisecond);

static void BM_SplitHundredThousandCharacters(benchmark::State& state) {
    split(state, phraseText(dictionary(), 100'000));
}
BENCHMARK(BM_SplitHundredThousandCharacters)->Unit(benchmark::kMillisecond);

static void BM_SegmentHundredThousandRandomHanCharacters(benchmark::State& state) {
    // Spread evenly over the block, the text mostly holds characters that are rare in the
    // dictionary text, which takes the segmenter down other paths.
    segment(state, randomHanText(100'000));
}
BENCHMARK(BM_SegmentHundredThousandRandomHanCharacters)->Unit(benchmark::kMillisecond);

static void BM_SplitHundredThousandRandomHanCharacters(benchmark::State& state) {
    split(state, randomHanText(100'000));
}
BENCHMARK(BM_SplitHundredThousandRandomHanCharacters)->Unit(benchmark::kMillisecond);

// One tokenisation and 20 predictions on the tests' g2pW model, beside 20 bare predictions of it.
static void BM_DisambiguateTwentyPolyphones(benchmark::State& state) {
    // The bundle, tokenizer and catalog are loaded before timing starts, so each iteration
    // measures only one disambiguate() call.
    MandarinG2pwModel model(g2pwBundle(), MandarinBertTokenizer::load(g2pwFolder / "vocab.txt"),
                            MandarinPolyphoneCatalog::load(g2pwFolder / "POLYPHONIC_CHARS.txt"));
    std::string text;
    std::vector<int> targets;
    // Twenty copies of the three-character piece give 60 characters. The targets are 3i + 2, the
    // third character of each copy: 2, 5, … 59.
    for (int i = 0; i < 20; ++i) {
        text += "你好行";
        targets.push_back(3 * i + 2);
    }
    // The split is done once, outside the timed loop.
    const auto characters = platform::splitIntoCharacters(text);
    for (auto _ : state) benchmark::DoNotOptimize(model.disambiguate(characters, targets));
}
BENCHMARK(BM_DisambiguateTwentyPolyphones)->Unit(benchmark::kMicrosecond);

static void BM_TwentyBarePredictions(benchmark::State& state) {
    const auto bundle = g2pwBundle();
    // Four input arrays made and named once; this code never writes their contents, so every
    // prediction sees the same input.
    const auto ids =
        std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 512}, coreml::MLMultiArrayDataType::Int32);
    const auto mask =
        std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 512}, coreml::MLMultiArrayDataType::Int32);
    const auto types =
        std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 512}, coreml::MLMultiArrayDataType::Int32);
    const auto target =
        std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1}, coreml::MLMultiArrayDataType::Int32);
    const coreml::MLDictionaryFeatureProvider input(
        {{"input_ids", ids}, {"attention_mask", mask}, {"token_type_ids", types}, {"target_position", target}});
    for (auto _ : state)
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(bundle->prediction(input));
}
BENCHMARK(BM_TwentyBarePredictions)->Unit(benchmark::kMicrosecond);

// Every position of a 10,000-character text against 10,000 entries of up to 4 characters.
static void BM_LongestMatchEveryPosition(benchmark::State& state) {
    // Phrases longer than four characters are skipped, and each kept one gets the single reading
    // "ma1". Filling stops at 10,000 entries, or sooner if the dictionary runs out.
    std::map<std::string, std::vector<std::string>> entries;
    for (const auto& [key, readings] : dictionary().phrases()) {
        if (platform::characterCount(key) > 4) continue;
        entries[key] = {"ma1"};
        if (entries.size() == 10'000) break;
    }
    const MandarinCustomLexicon lexicon(entries);
    // This uses the same seed as the segmentation text, but only 10,000 characters of it.
    const std::string text = phraseText(dictionary(), 10'000);
    const auto characters = platform::splitIntoCharacters(text);
    for (auto _ : state) {
        std::size_t hits = 0;
        // A lookup runs from every character position, and hits counts those where a match exists,
        // so the work cannot be optimised away.
        for (std::size_t start = 0; start < characters.size(); ++start)
            hits += lexicon.longestMatch(characters, start).has_value();
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * characters.size()));
}
BENCHMARK(BM_LongestMatchEveryPosition)->Unit(benchmark::kMillisecond);
