#pragma once

#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Platform/CoreML/MLPreparedPrediction.h"
#include "Vokaline/VAD/VadState.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace coreml {
class MLModel;
class MLMultiArray;
}  // namespace coreml

namespace vokaline {

// The published Silero graph file run as it is: one 4096-sample chunk is
// eight steps of 512 new samples, step k fed samples [512k, 512k + 576) of the
// chunk with its 64 samples of context in front and the state step k - 1
// left. The chunk's probability is the greatest of the eight, its state step
// 7's. The graph's interface:
//
//   input  float [1, 576]       64 context samples, then 512 new ones, 16 kHz
//   state  float [2, 1, 128]    the two recurrent vectors (VadState's hidden, then cell)
//   sr     int64 scalar         16000
//   output float [1, 1]         speech probability
//   stateN float [2, 1, 128]    the state after the step
//
// The steps are one prepared prediction fed views into the chunk's samples
// and two state arrays taking turns, so a chunk allocates nothing. One thread
// runs a chunk at a time.
class SileroVadGraph {
public:
    static constexpr int stepSamples = 512;
    static constexpr int stepCount = 8;
    static constexpr int stepInputLength = VadState::contextLength + stepSamples;
    static constexpr int chunkSize = stepSamples * stepCount;
    static constexpr int64_t sampleRate = 16000;

    // Loads the graph file where it lies and checks it. Throws the runtime's
    // MLModelError for a file it cannot read or run, and
    // VadError::modelLoadingFailed naming what differs for a graph of another
    // interface (names, types, declared shapes, or the shapes its first step
    // returns).
    static std::shared_ptr<SileroVadGraph> load(const std::filesystem::path& graphFile,
                                                const coreml::MLModelConfiguration& configuration = {});
    // The same over a graph already loaded.
    explicit SileroVadGraph(std::shared_ptr<coreml::MLModel> model);
    ~SileroVadGraph();
    SileroVadGraph(const SileroVadGraph&) = delete;
    SileroVadGraph& operator=(const SileroVadGraph&) = delete;

    const std::shared_ptr<coreml::MLModel>& model() const { return model_; }

    // One chunk: `context` and `chunk` fill the 64 + 4096 samples and
    // `hidden` and `cell` the state, each as far as it reaches (the rest is
    // zero). Returns the probability; the new state is left in
    // hiddenState() and cellState(). Throws the runtime's MLModelError.
    float runChunk(std::span<const float> context, std::span<const float> chunk, std::span<const float> hidden,
                   std::span<const float> cell);
    // The state the last chunk left, VadState::stateLength values each.
    std::span<const float> hiddenState() const;
    std::span<const float> cellState() const;

private:
    // One step from the current state array into the other; returns the step's probability.
    float runStep(int step);

    std::shared_ptr<coreml::MLModel> model_;
    coreml::MLPreparedPrediction prediction_;
    std::vector<float> samples_;                                               // context, then the chunk
    std::array<std::shared_ptr<coreml::MLMultiArray>, stepCount> stepInputs_;  // views into samples_
    std::array<std::shared_ptr<coreml::MLMultiArray>, 2> states_;              // step k reads k % 2, writes the other
    std::shared_ptr<coreml::MLMultiArray> probability_;
    coreml::MLFeatureValue rate_;
};

}  // namespace vokaline
