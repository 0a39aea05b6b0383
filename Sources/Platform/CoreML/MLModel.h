#pragma once

// A compiled model: a folder "<Name>.mlmodelc" holding
//
//   coremldata.bin   8-byte header, then anything (ignored):
//                      bytes 0-3  the ASCII magic "LVMC" (4C 56 4D 43)
//                      bytes 4-7  format version, unsigned 32-bit little endian; 1 today
//   model.onnx       the graph (ONNX protobuf, default operator domain)
//   metadata.json    optional; every key optional:
//     {
//       "inputs":  [ { "name": "audio_input",        feature name callers use
//                      "graphName": "input",         graph value it feeds (default: same as name)
//                      "dataType": "Float32",        Float32 | Float16 | Double | Int32
//                      "shape": [1, 4160],           default shape
//                      "enumeratedShapes": [[1, 4160], [1, 8320]],   accepted shapes, or
//                      "shapeRange": [[1, 1], [64, -1]],             per-dimension [min, max], -1 = unbounded
//                      "optional": false } ],       absent optional inputs are fed zeros of "shape"
//       "outputs": [ { "name": "vad_output", "graphName": "output", "dataType": "Float32" } ],
//       "metadata": { "author": "...", "version": "..." }   free strings
//     }
//
// Features the metadata does not list take their description from the graph:
// float32/float16/double values become multi-arrays of that type, integer and
// boolean values Int32 multi-arrays (a rank-0 int64 input is an Int64
// feature), dimensions the graph leaves open become shape ranges [1, -1].
// Inputs and outputs keep the graph's declared order.

#include "Platform/CoreML/MLBatchProvider.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLModelError.h"
#include "Platform/CoreML/MLPredictionOptions.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace coreml {

inline constexpr char compiledDataFileName[] = "coremldata.bin";
inline constexpr char graphFileName[] = "model.onnx";
inline constexpr char metadataFileName[] = "metadata.json";
inline constexpr char compiledDataMagic[] = "LVMC";
inline constexpr uint32_t compiledDataFormatVersion = 1;

class MLModel {
public:
    // Reads and plans the model in `folder`; throws MLModelError naming the
    // folder and the cause.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                         const MLModelConfiguration& configuration = {});
    // Checks a package (a folder with the graph files and "metadata.json" of
    // a compiled folder, "coremldata.bin" optional) as a load would, then
    // writes "<name without extension>.mlmodelc" into a new folder
    // "compiled-XXXXXX" (0700) below the program's private temporary folder
    // and returns its path. The caller owns the result: it may load it, move
    // it or remove it. Throws the MLModelError a load would give, or
    // compilationFailed; a failure leaves nothing behind.
    static std::filesystem::path compileModel(const std::filesystem::path& package);
    ~MLModel();

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    const std::filesystem::path& folder() const;

    // Runs the model. Safe to call from several threads at once. Throws
    // MLModelError: featureMissing, featureTypeMismatch,
    // featureShapeMismatch (naming the feature, the expected and the given
    // shape), outputBackingInvalid or predictionFailed.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input) const;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const;

    // One result per input of the batch, in order (run one after another);
    // the first failing prediction's error passes on.
    std::vector<std::shared_ptr<MLFeatureProvider>> predictions(const MLBatchProvider& batch,
                                                                const MLPredictionOptions& options = {}) const;

    // How many predictions have started since the load or the last reset
    // (each call counts once, whatever its batch size). For tests.
    uint64_t predictionCount() const;
    void resetPredictionCount() const;

    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

private:
    struct Implementation;
    explicit MLModel(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace coreml
