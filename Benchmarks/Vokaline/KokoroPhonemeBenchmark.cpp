#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "Vokaline/TTS/Shared/PhonemeChunker.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

// Phoneme text as the English front end writes it: IPA letters, stress marks,
// spaces and sentence punctuation.
const std::string& phonemeSentence() {
    static const std::string sentence = "ðə kwˈɪk bɹˈaʊn fˈɑːks dʒˈʌmps ˌoʊvɚ ðə lˈeɪzi dˈɑːɡ, ænd ɹˈʌnz əwˈeɪ. ";
    return sentence;
}

}  // namespace

// One megabyte of phonemes cut for the Kokoro model (limit 510).
static void BM_PhonemeChunkerMegabyte(benchmark::State& state) {
    std::string text;
    while (text.size() < 1'000'000) text += phonemeSentence();
    for (auto _ : state) {
        auto pieces =
            vokaline::PhonemeChunker::chunk(text, 510, vokaline::PhonemeChunker::defaultBoundaryPunctuation());
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PhonemeChunkerMegabyte)->Unit(benchmark::kMillisecond);

// One full piece of 510 characters turned into token ids.
static void BM_KokoroVocabEncode510(benchmark::State& state) {
    vokaline::TextMap<std::int32_t> map;
    std::int32_t id = 1;
    for (std::string_view character : {"ð", "ə", "k", "w", "ˈ", "ɪ", "b", "ɹ", "a", "ʊ", "n", "f", "ɑ", "ː", "s", "d",
                                       "ʒ", "ʌ", "m", "p", "ˌ", "o", "v", "ɚ", "l", "e", "z", "i", "ɡ", ",", ".", " "})
        map.emplace(character, id++);
    const vokaline::KokoroAneVocab vocab(map);
    std::string text;
    while (text.size() < 2000) text += phonemeSentence();
    const auto pieces = vokaline::PhonemeChunker::chunk(text, 510, {});
    const std::string& piece = pieces.front();
    for (auto _ : state) benchmark::DoNotOptimize(vocab.encode(piece));
}
BENCHMARK(BM_KokoroVocabEncode510)->Unit(benchmark::kMicrosecond);
