#include "PocketTtsFrameModels.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsManager.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <benchmark/benchmark.h>

// A manager's whole call beside the frame it repeats: BM_Frame* is one frame
// of the three models and BM_StreamFrames* the streaming generator's frames
// (both the frame benchmark's), BM_ManagerSynthesize* one
// synthesize() of a two-sentence text, BM_ManagerOneOff* the work such a call
// does once rather than per frame (Mimi state, chunking, each chunk's
// conditioning, the WAV). The manager's cost per frame beyond the models is
// (synthesize − one-off) / frames − frame, or − streamed frame for what it
// adds to the generator.

namespace {

namespace fs = std::filesystem;
using namespace vokaline;
using namespace vokaline::PocketTtsSynthesizer;
using vokaline::benchmarks::pocketFixtures;

constexpr const char* text = "The quiet river runs past the old mill. Children play there in summer.";

struct Pack {
    PocketTtsLanguage language;
    const char* voice;
};

Pack packOf(std::int64_t layers) {
    return layers == 6 ? Pack{PocketTtsLanguage::english, "alba"} : Pack{PocketTtsLanguage::german24L, "deep_24"};
}

// A cache root holding the pass-through pack of `layers` layers as the
// manager's downloader expects it, so nothing is fetched.
class PassthroughCache {
public:
    explicit PassthroughCache(std::int64_t layers) {
        std::string pattern = (fs::temp_directory_path() / "pocket-manager-benchmark-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        const fs::path pack =
            root_ / "Models/pocket-tts" / pocket_tts_language::repoSubdirectory(packOf(layers).language);
        fs::create_directories(pack);
        const fs::path passthrough = pocketFixtures / ("Passthrough" + std::to_string(layers));
        for (const char* name : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc"})
            fs::create_directory_symlink(passthrough / name, pack / name);
        for (const char* name : {"flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"})
            fs::create_directory_symlink(pocketFixtures / "Pack" / name, pack / name);
    }
    ~PassthroughCache() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

void managerSynthesize(benchmark::State& state, std::int64_t layers) {
    const PassthroughCache cache(layers);
    PocketTtsManager manager(packOf(layers).language, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                             cache.root(), packOf(layers).voice);
    manager.initialize();
    benchmark::DoNotOptimize(manager.synthesize(text));  // the voice is loaded once, on first use
    std::int64_t frames = 0;
    for (auto _ : state) frames += manager.synthesizeDetailed(text).frameCount;
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    state.counters["per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The work of one call that does not repeat per frame, on the same pack and text.
void oneOff(benchmark::State& state, std::int64_t layers) {
    const fs::path pack = pocketFixtures / "Pack";
    const fs::path passthrough = pocketFixtures / ("Passthrough" + std::to_string(layers));
    const PocketTtsConstantsBundle constants = PocketTtsConstantsLoader::load(pack);
    const PocketTtsVoiceData voice = PocketTtsConstantsLoader::loadVoice(packOf(layers).voice, pack);
    const auto prefill = coreml::MLModel::load(passthrough / "cond_prefill.mlmodelc");
    const PocketTtsLayerKeys keys =
        PocketTtsLayerKeys::discover(*prefill, PocketTtsLayerKeys::ModelKind::conditioning, layers, "cond_prefill");
    const auto mimi = coreml::MLModel::load(pack / "mimi_decoder.mlmodelc");
    const PocketTtsMimiKeys mimiKeys = PocketTtsMimiKeys::discover(*mimi);
    const PocketTtsLanguage language = packOf(layers).language;
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadMimiInitialState(pack, mimiKeys));
        benchmark::DoNotOptimize(createBosEmbedding(constants.bosEmbedding));
        std::int64_t frames = 0;
        for (const TextChunk& chunk : chunkTextWithMetadata(text, constants.tokenizer, 50, language)) {
            const NormalizedText spoken = normalizeText(chunk.text, chunk.isMidSentence, language);
            const auto embeddings = embedTokens(constants.tokenizer.encode(spoken.text), constants);
            benchmark::DoNotOptimize(
                prefillKVCache(voice, embeddings, constants.bosBeforeVoice, *prefill, keys, *prefill, keys, true));
            frames += estimateMaxFrames(chunk.text);
        }
        const std::vector<float> samples(static_cast<std::size_t>(frames) * 1920, 0.25f);
        benchmark::DoNotOptimize(AudioWAV::data(samples, 24000, true));
    }
}

}  // namespace

static void BM_Frame6Layers(benchmark::State& state) { vokaline::benchmarks::measureFrames(state, 6, true); }
BENCHMARK(BM_Frame6Layers)->Unit(benchmark::kMicrosecond);
static void BM_StreamFrames6Layers(benchmark::State& state) { vokaline::benchmarks::streamedFrames(state, 6); }
BENCHMARK(BM_StreamFrames6Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_ManagerSynthesize6Layers(benchmark::State& state) { managerSynthesize(state, 6); }
BENCHMARK(BM_ManagerSynthesize6Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_ManagerOneOff6Layers(benchmark::State& state) { oneOff(state, 6); }
BENCHMARK(BM_ManagerOneOff6Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Frame24Layers(benchmark::State& state) { vokaline::benchmarks::measureFrames(state, 24, true); }
BENCHMARK(BM_Frame24Layers)->Unit(benchmark::kMicrosecond);
static void BM_StreamFrames24Layers(benchmark::State& state) { vokaline::benchmarks::streamedFrames(state, 24); }
BENCHMARK(BM_StreamFrames24Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_ManagerSynthesize24Layers(benchmark::State& state) { managerSynthesize(state, 24); }
BENCHMARK(BM_ManagerSynthesize24Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_ManagerOneOff24Layers(benchmark::State& state) { oneOff(state, 24); }
BENCHMARK(BM_ManagerOneOff24Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
