#pragma once

// The inside of a loaded model. Private to the model runtime.

#include "Platform/CoreML/Detail/ArrayTensorCopy.h"
#include "Platform/CoreML/Detail/ModelMetadata.h"
#include "Platform/CoreML/Detail/PredictionResult.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/ONNX/Graph.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coreml {

struct MLModel::Implementation {
    std::filesystem::path folder;
    std::string name;  // the folder's name, quoted, for messages
    MLModelConfiguration configuration;
    MLModelDescription description;
    std::shared_ptr<const onnxgraph::Graph> graph;
    // Shared by the loaded functions of a multifunction folder, which hold
    // the weights they name alike once.
    std::shared_ptr<onnxgraph::WeightShare> weightShare;
    std::vector<std::filesystem::path> graphFiles;  // every graph of the folder, relative to it
    std::vector<std::string> functionNames;         // of a multifunction folder
    std::vector<std::filesystem::path> dataFiles;   // the loaded graph's weight files, relative to the folder
    std::vector<FeatureBinding> inputs;
    std::vector<FeatureBinding> outputs;
    std::vector<StateBinding> states;

    // What one prediction works in; kept between predictions, one per
    // prediction running at once.
    struct RunState {
        std::unique_ptr<onnxgraph::Graph::Context> context;
        std::shared_ptr<PredictionResult> result;                    // the last one handed out
        std::vector<std::vector<std::byte>> staging;                 // next state values set aside before writing
        std::vector<onnxgraph::Tensor> nextValues;                   // the next state values being written
        std::vector<ByteRange> backingRanges;                        // the memory of this prediction's backings
        std::vector<std::shared_ptr<MLMultiArray>> backingByOutput;  // per output, in `outputs` order (null: none)
    };
    mutable std::mutex mutex;
    mutable std::vector<RunState> idleStates;
    mutable std::atomic<uint64_t> predictionCount{0};
    mutable std::shared_ptr<const PredictionObserver> observer;  // under `mutex`

    [[noreturn]] void fail(MLModelError::Code code, const std::string& message) const {
        throw MLModelError(code, "Model " + name + ": " + message, folder);
    }

    // Reads and plans the model in `folder`; "coremldata.bin" is checked when
    // present and required unless `headerRequired` is false (a package).
    static std::unique_ptr<Implementation> open(const std::filesystem::path& folder,
                                                const MLModelConfiguration& configuration, bool headerRequired);
    // Reads and plans a bare graph file, its features named by `featureNames`.
    static std::unique_ptr<Implementation> openGraphFile(const std::filesystem::path& file,
                                                         const MLGraphFeatureNames& featureNames,
                                                         const MLModelConfiguration& configuration);
    void checkHeader(const std::filesystem::path& compiled, const std::string& where) const;
    // Loads `graphPath` into `graph`, its errors translated once into
    // MLModelError; messages put `label` before the cause and `where` after.
    void loadGraph(const std::filesystem::path& graphPath, const std::string& label, const std::string& where);
    // The graph's inputs and outputs less the states' values, then the
    // "inputs"/"outputs" entries of `features` applied (metadata's form).
    // Throws std::exception with the cause.
    void describeFeatures(const nlohmann::json& features);
    // Publishes the bindings and states in the description; two features of
    // one name fail.
    void publishFeatures(const std::string& where);

    // One prediction; `state` is required exactly when the model declares states.
    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, MLState* state,
                                               const MLPredictionOptions& options) const;
    // One prediction of inputs given per input binding (nullopt: absent),
    // each already passed through checkInput, with backings per output
    // binding (null: none). `results` receives every output's array, in
    // `outputs` order. Throws what predict() throws.
    void predictBound(std::span<const std::optional<MLFeatureValue>> inputValues,
                      std::span<const std::shared_ptr<MLMultiArray>> backings,
                      std::vector<std::shared_ptr<MLMultiArray>>& results) const;
    void checkState(const MLState* state) const;
    // The kind, data type and shape checks of a given input value.
    void checkInput(const FeatureBinding& binding, const MLFeatureValue& value) const;
    // Feeds a checked input (an absent optional one as zeros), lent when no
    // backing in `backings` shares its memory.
    void feedInput(const FeatureBinding& binding, const std::optional<MLFeatureValue>& value, onnxgraph::Tensor& slot,
                   const std::vector<ByteRange>& backings) const;
    // The checks a backing must pass once the output's shape is known.
    void checkBacking(const FeatureBinding& binding, const std::shared_ptr<MLMultiArray>& backing,
                      const onnxgraph::Graph::Context& context) const;

private:
    // Takes an idle run state (or a new one), counts the prediction and
    // gives the state back when it ends.
    class Run;
    // Feeds the inputs, the value of input binding i being `inputValue(i)`,
    // and the state's buffers, then runs the graph.
    void feedAndRun(RunState& run, MLState* state,
                    const std::function<std::optional<MLFeatureValue>(size_t)>& inputValue) const;
    // Writes the outputs (into run.backingByOutput where set) and the next states.
    void writeResults(RunState& run, MLState* state) const;
};

}  // namespace coreml
