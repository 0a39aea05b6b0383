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
#include <memory>
#include <mutex>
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
        std::shared_ptr<PredictionResult> result;     // the last one handed out
        std::vector<std::vector<std::byte>> staging;  // next state values set aside before writing
        std::vector<onnxgraph::Tensor> nextValues;    // the next state values being written
        std::vector<ByteRange> backingRanges;         // the memory of this prediction's backings
    };
    mutable std::mutex mutex;
    mutable std::vector<RunState> idleStates;
    mutable std::atomic<uint64_t> predictionCount{0};
    mutable std::shared_ptr<const PredictionObserver> observer;  // under `mutex`

    [[noreturn]] void fail(MLModelError::Code code, const std::string& message) const {
        throw MLModelError(code, "Model " + name + ": " + message);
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
    void checkState(const MLState* state) const;
    // Feeds a caller's input, lent when no backing in `backings` shares its memory.
    void bindInput(const FeatureBinding& binding, const MLFeatureProvider& provider, onnxgraph::Tensor& slot,
                   const std::vector<ByteRange>& backings) const;
};

}  // namespace coreml
