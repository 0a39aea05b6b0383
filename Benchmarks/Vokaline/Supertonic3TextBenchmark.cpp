/*
 * Times two Supertonic3 text-side steps that need no model: chunking about 20,000 characters of
 * mixed prose with 70 as the chunker's argument, and sampling the starting noisy latent for 20
 * seconds of speech. The chunk count and text length are reported, so the time can be read per
 * chunk or per character.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

// About 20,000 characters of prose: paragraphs of short sentences with
// abbreviations, over-long sentences with and without commas.
std::string mixedProse() {
    const std::string paragraph =
        "Dr. Smith arrived at the St. Mary clinic on Main St. at noon. He sat down, opened his notes and began. "
        "The report, which ran on for quite a while, listed every finding of the week, each with its date, its "
        "place and the name of whoever had seen it first. Then there was a sentence without a single comma that "
        "simply kept going on and on until the reader had quite forgotten where it began. Short one. Done!\n\n";
    std::string text;
    while (text.size() < 20000) text += paragraph;
    return text;
}

}  // namespace

static void BM_ChunkMixedProse(benchmark::State& state) {
    // Built once, so only the chunking is timed.
    const std::string text = mixedProse();
    std::size_t chunks = 0;
    for (auto _ : state) {
        const auto result = vokaline::Supertonic3TextChunker::chunk(text, 70);
        chunks = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["characters"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ChunkMixedProse)->Unit(benchmark::kMillisecond);

// The initial latent of 20 s of speech (288 frames of 144 channels) from the default source.
static void BM_SampleNoisyLatent20s(benchmark::State& state) {
    for (auto _ : state) {
        const auto latent = vokaline::Supertonic3LatentSampler::sampleNoisyLatent({20.0f}, 44100, 512, 6, 24);
        benchmark::DoNotOptimize(latent.noisyLatent.data());
        // Set on every iteration, always to the same size.
        state.counters["elements"] = static_cast<double>(latent.noisyLatent.size());
    }
}
BENCHMARK(BM_SampleNoisyLatent20s)->Unit(benchmark::kMicrosecond);
