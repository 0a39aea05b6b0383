// Speaker assignment against a database of 1,000 speakers of 256 values: the
// closest-speaker walk of every chunk's speaker, with the match either only
// extending the speaker (between the two thresholds) or refining it.
#include "Vokaline/Diarizer/Clustering/SpeakerManager.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"

#include <cmath>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr size_t kSpeakers = 1000;
constexpr size_t kDimension = 256;

std::vector<float> randomUnit(std::mt19937_64& generator) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(kDimension);
    for (float& value : vector) value = normal(generator);
    return vokaline::VDSPOperations::l2Normalize(vector);
}

// The online diarizer's thresholds over 1,000 random voices.
vokaline::SpeakerManager database(std::mt19937_64& generator) {
    vokaline::SpeakerManager manager(0.7f * 1.2f, 0.7f * 0.8f, 1.0f, 2.0f);
    for (size_t i = 0; i < kSpeakers; ++i)
        manager.upsertSpeaker(std::to_string(i + 1), std::nullopt, randomUnit(generator), 10.0f, {}, 1, std::nullopt,
                              std::nullopt, false);
    return manager;
}

// A unit vector about `distance` away from `voice`.
std::vector<float> near(const std::vector<float>& voice, float distance, std::mt19937_64& generator) {
    const std::vector<float> noise = randomUnit(generator);
    float along = 0;
    for (size_t i = 0; i < kDimension; ++i) along += noise[i] * voice[i];
    std::vector<float> result(kDimension);
    const float similarity = 1 - distance;
    const float across = std::sqrt(1 - similarity * similarity) / std::sqrt(1 - along * along);
    for (size_t i = 0; i < kDimension; ++i) result[i] = similarity * voice[i] + across * (noise[i] - along * voice[i]);
    return vokaline::VDSPOperations::l2Normalize(result);
}

void assignNear(benchmark::State& state, float distance) {
    std::mt19937_64 generator(11);
    vokaline::SpeakerManager manager = database(generator);
    const std::vector<float> query = near(manager.getSpeaker("500")->currentEmbedding, distance, generator);
    for (auto _ : state) {
        auto speaker = manager.assignSpeaker(query, 1.5f, 1.0f);
        benchmark::DoNotOptimize(speaker);
    }
}

}  // namespace

// Distance 0.7: the speaker's duration and time only.
static void BM_AssignSpeakerAmongThousand(benchmark::State& state) { assignNear(state, 0.7f); }
BENCHMARK(BM_AssignSpeakerAmongThousand)->Unit(benchmark::kMicrosecond);

// Distance 0.3: the speaker is refined (raw list of up to 50, mean and blend).
static void BM_AssignAndRefineAmongThousand(benchmark::State& state) { assignNear(state, 0.3f); }
BENCHMARK(BM_AssignAndRefineAmongThousand)->Unit(benchmark::kMicrosecond);
