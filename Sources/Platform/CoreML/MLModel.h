#pragma once

// A compiled model: a folder "<Name>.mlmodelc" holding
//
//   coremldata.bin   8-byte header, then anything (ignored):
//                      bytes 0-3  the ASCII magic "LVMC" (4C 56 4D 43)
//                      bytes 4-7  format version, unsigned 32-bit little endian; 1 today
//   model.onnx       the graph (ONNX protobuf, default operator domain); its
//                    weights may lie in data files beside it that its tensors
//                    name (plain relative paths inside the folder)
//   metadata.json    optional; every key optional, unknown keys ignored:
//     {
//       "inputs":  [ { "name": "audio_input",        feature name callers use
//                      "graphName": "input",         graph value it feeds (default: same as name)
//                      "dataType": "Float32",        Float32 | Float16 | Double | Int32
//                      "shape": [1, 4160],           default shape
//                      "enumeratedShapes": [[1, 4160], [1, 8320]],   accepted shapes, or
//                      "shapeRange": [[1, 1], [64, -1]],             per-dimension [min, max], -1 = unbounded
//                      "optional": false } ],       absent optional inputs are fed zeros of "shape"
//       "outputs": [ { "name": "vad_output", "graphName": "output", "dataType": "Float32",
//                      "shape": [1, -1],             the reported shape (0 and -1 allowed)
//                      "strides": [16, 1] } ],       layout of unbacked results, in elements
//       "states":  [ { "name": "k_cache0", "dataType": "Float16", "shape": [512, 1024],
//                      "strides": [1024, 1] } ],     optional; default row-major, 64-byte aligned
//       "metadata": { "author": "...", "version": "..." },   free strings
//       "creatorDefined": { "config": "..." }               free strings, merged over the
//                                                           graph file's metadata_props
//     }
//
// Features the metadata does not list take their description from the graph:
// float32/float16/double values become multi-arrays of that type, integer and
// boolean values Int32 multi-arrays (a rank-0 int64 input is an Int64
// feature), dimensions the graph leaves open become shape ranges [1, -1]
// (shown as 1 in an input's shape and -1 in an output's). Inputs and outputs
// keep the graph's declared order.
//
// States. The graph format has none, so state S enters a graph as the input
// S and leaves as the output S + "__next"; neither is a feature, the pair is
// shown as a state description. A graph without the input S does not read
// the state; one without S + "__next" leaves it unchanged. Graph types and
// shapes must equal the declaration. New state buffers are zero.
//
// Functions. A multifunction folder has no "model.onnx" and no top-level
// "inputs"/"outputs"; its metadata names one graph per function:
//     "functions": { "prefill":  { "graph": "functions/prefill.onnx", "inputs": [...], "outputs": [...] },
//                    "generate": { "graph": "functions/generate.onnx" } },
//     "defaultFunction": "generate"
// MLModelConfiguration::functionName picks one (else the default). Every
// function sees the folder's one list of states, so a state made from one
// function serves them all. Loaded functions of one folder that name the
// same initializer (same name, same bytes) hold its weights once, packed
// forms included, until the last of them goes.
//
// Packages. A package ("<Name>.mlpackage") is a folder with the graph files
// and "metadata.json" of a compiled folder and no "coremldata.bin";
// compileModel turns it into a compiled folder.
//
// Graph files. loadGraphFile runs a bare graph file (no folder, header or
// metadata): its features are the graph's inputs and outputs, described as
// above, named as an MLGraphFeatureNames says. The file is read once, where
// it is.

#include "Platform/Concurrency/PoolCall.h"
#include "Platform/CoreML/MLBatchProvider.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLGraphFeatureNames.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLModelError.h"
#include "Platform/CoreML/MLPredictionOptions.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace coreml {

class MLState;

inline constexpr char compiledDataFileName[] = "coremldata.bin";
inline constexpr char graphFileName[] = "model.onnx";
inline constexpr char metadataFileName[] = "metadata.json";
inline constexpr char compiledDataMagic[] = "LVMC";
inline constexpr uint32_t compiledDataFormatVersion = 1;

class MLModel : public std::enable_shared_from_this<MLModel> {
public:
    // Reads and plans the model in `folder` (the configuration's function of
    // a multifunction folder); throws MLModelError naming the folder and the
    // cause. The loaded model keeps no reference to its files.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                         const MLModelConfiguration& configuration = {});
    // Checks a package (a folder with the graph files and "metadata.json" of
    // a compiled folder, "coremldata.bin" optional) as a load would, every
    // function included, then writes "<name without extension>.mlmodelc"
    // (with the weight data files its graphs read)
    // into a new folder "compiled-XXXXXX" (0700) below the program's private
    // temporary folder and returns its path. The caller owns the result: it
    // may load it, move it or remove it. Throws the MLModelError a load would
    // give, or compilationFailed; a failure leaves nothing behind.
    static std::filesystem::path compileModel(const std::filesystem::path& package);
    // Reads and plans the bare graph file `graphFile`, its features named by
    // `featureNames`; folder() is then the file's path. Throws MLModelError
    // naming the file and the cause: modelNotFound (no such file),
    // graphInvalid (not a regular file, or not a readable graph),
    // metadataInvalid (a name that is no graph value, or a name given twice),
    // functionNotFound (the configuration names a function), and the graph
    // errors a folder's load gives.
    static std::shared_ptr<MLModel> loadGraphFile(const std::filesystem::path& graphFile,
                                                  const MLGraphFeatureNames& featureNames = {},
                                                  const MLModelConfiguration& configuration = {});
    // Whether a folder holds the program a load would read: "model.onnx", the
    // program of a folder compiled for another platform, or the graph of every
    // function its metadata names. Reads at most the metadata; never throws.
    // A folder whose copy was cut short before its program arrived has none.
    static bool holdsProgram(const std::filesystem::path& folder) noexcept;

    // The same as jobs of the shared task pool; waiting on the future gives
    // the result or rethrows the blocking form's error.
    static platform::PoolFuture<std::shared_ptr<MLModel>> loadAsync(const std::filesystem::path& folder,
                                                                    const MLModelConfiguration& configuration = {});
    static platform::PoolFuture<std::filesystem::path> compileModelAsync(const std::filesystem::path& package);
    static platform::PoolFuture<std::shared_ptr<MLModel>> loadGraphFileAsync(
        const std::filesystem::path& graphFile, const MLGraphFeatureNames& featureNames = {},
        const MLModelConfiguration& configuration = {});
    ~MLModel();

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    // The model's folder, or its graph file when loaded with loadGraphFile.
    const std::filesystem::path& folder() const;

    // A fresh state for this model's declared buffers (none for a model
    // without states), zero-filled.
    std::shared_ptr<MLState> makeState() const;

    // Runs the model. Safe to call from several threads at once. Throws
    // MLModelError: featureMissing, featureTypeMismatch,
    // featureShapeMismatch (naming the feature, the expected and the given
    // shape), outputBackingInvalid, stateRequired (a stateful model without
    // its state) or predictionFailed. Caller arrays may be read in place
    // while the call runs; nothing keeps them afterwards.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input) const;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const;
    // With a state: its buffers feed the graph and take its next values.
    // Predictions with one state run one after another. Throws stateMismatch
    // for a state of other declarations.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;

    // A prediction as a job of the shared task pool. The job keeps the model,
    // the input, the options and the state alive until it ends.
    platform::PoolFuture<std::shared_ptr<MLFeatureProvider>> predictionAsync(
        std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options = {}) const;
    platform::PoolFuture<std::shared_ptr<MLFeatureProvider>> predictionAsync(
        std::shared_ptr<const MLFeatureProvider> input, std::shared_ptr<MLState> state,
        MLPredictionOptions options = {}) const;

    // One result per input of the batch, in order (run one after another);
    // the first failing prediction's error passes on.
    std::vector<std::shared_ptr<MLFeatureProvider>> predictions(const MLBatchProvider& batch,
                                                                const MLPredictionOptions& options = {}) const;

    // How many predictions have started since the load or the last reset
    // (each call counts once, whatever its batch size). For tests.
    uint64_t predictionCount() const;
    void resetPredictionCount() const;

    // Shows `observer` the input of every prediction that starts from now
    // on, on the predicting thread before the prediction runs; an empty
    // function ends it. For measurements that replay a run's calls elsewhere.
    using PredictionObserver = std::function<void(const MLFeatureProvider& input)>;
    void observePredictions(PredictionObserver observer) const;

    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    struct Implementation;

private:
    friend class MLPreparedPrediction;

    explicit MLModel(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace coreml
