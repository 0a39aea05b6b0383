// The hot loops of the Paraformer and SenseVoice recognizers and of the
// punctuation commit layer: integrate-and-fire over a full input, the greedy
// CTC pass over SenseVoice's largest logits beside one plain pass over the same
// floats, and a long partial text without a mark beside its bare cutting into
// characters.
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Paraformer/ParaformerCif.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/ASR/Shared/PunctuationCommitLayer.h"

#include <numeric>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;

void integrateAndFire(benchmark::State& state) {
    std::vector<float> rows(512 * 512);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i % 97) * 0.01f;
    const std::vector<float> alphas(512, 0.3f);
    size_t fired = 0;
    for (auto _ : state) {
        auto embeddings = ParaformerCif::integrateAndFire(rows, 512, alphas);
        fired = embeddings.size();
        benchmark::DoNotOptimize(embeddings);
    }
    state.counters["fired"] = static_cast<double>(fired);
}
BENCHMARK(integrateAndFire)->Unit(benchmark::kMicrosecond);

// 1804 positions of 25000 classes, a different best class every few positions.
const coreml::MLMultiArray& senseVoiceLogits() {
    static const auto logits = [] {
        auto array = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, 1804, 25000},
                                                            coreml::MLMultiArrayDataType::Float32);
        auto* values = static_cast<float*>(array->dataPointer());
        for (int64_t p = 0; p < 1804; ++p) values[p * 25000 + (p / 3) % 25000] = 1.0f;
        return array;
    }();
    return *logits;
}

void senseVoiceGreedyPass(benchmark::State& state) {
    const coreml::MLMultiArray& logits = senseVoiceLogits();
    Vocabulary vocabulary;
    for (int64_t id = 1; id < 25000; ++id) vocabulary[id] = "\u2581w";
    for (auto _ : state) benchmark::DoNotOptimize(ctcGreedyDecode(logits, vocabulary, 0));
}
BENCHMARK(senseVoiceGreedyPass)->Unit(benchmark::kMillisecond);

void plainPassOverTheSameFloats(benchmark::State& state) {
    const coreml::MLMultiArray& logits = senseVoiceLogits();
    const auto* values = static_cast<const float*>(logits.dataPointer());
    for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(values, values + logits.count(), 0.0f));
}
BENCHMARK(plainPassOverTheSameFloats)->Unit(benchmark::kMillisecond);

// 2,000 characters of Latin, Cyrillic and spaces, without a mark.
std::string partialText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += i % 7 == 6 ? " " : (i % 2 ? "a" : "й");
    return text;
}

void partialTextWithoutAMark(benchmark::State& state) {
    const auto layer = PunctuationCommitLayer::create(60, {".", "?", "!", "。", "？", "！"}, true);
    const std::string text = partialText();
    for (auto _ : state) benchmark::DoNotOptimize(layer->processPartialText(text));
}
BENCHMARK(partialTextWithoutAMark)->Unit(benchmark::kMicrosecond);

// The same text only cut into user-perceived characters, which the layer
// must do to find a mark: the floor under the call above.
void partialTextCharactersAlone(benchmark::State& state) {
    const std::string text = partialText();
    for (auto _ : state) benchmark::DoNotOptimize(platform::splitIntoCharacters(text));
}
BENCHMARK(partialTextCharactersAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
