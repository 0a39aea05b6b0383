#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace vokaline {

// What one inference of the main model gives back, copied out of its outputs.
struct MainModelOutput {
    std::vector<float> predictions;      // cache rows, FIFO rows, then the chunk's rows; numSpeakers per row
    std::vector<float> chunkEmbeddings;  // the chunk's pre-encoder embeddings, frame-major
    int64_t chunkLength = 0;             // valid output frames of the chunk
};

// The loaded Sortformer model with its six input arrays, allocated once and
// shared by every copy of the value: each inference overwrites them, so one
// value runs one inference at a time. Every call blocks.
class SortformerModels {
public:
    // Validates the configuration, then allocates "chunk" [1, chunkMelFrames,
    // melFeatures], "fifo" [1, fifoLen, preEncoderDims], "spkcache"
    // [1, spkcacheLen, preEncoderDims] (float) and the three int32 [1] length
    // arrays, all zero. Throws SortformerError::configurationError or
    // DiarizerError::memoryAllocationFailed.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<coreml::MLModel> mainModel,
                     double compilationDuration);

    // Fetches the configuration's bundle into <cacheDirectory or the package's
    // models folder>/sortformer when it is not cached, repairing a damaged
    // cache once, and loads it. Throws SortformerError::modelLoadFailed when
    // the configuration names no model variant (before any network access),
    // configurationError, or the loader's error.
    static SortformerModels loadFromHuggingFace(
        const SortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all, const DownloadProgressHandler& progress = {},
        std::stop_token stop = {});

    // Compiles an uncompiled model package and loads it with every compute
    // unit; no compiled copy is kept. The configuration argument takes no part.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt);

    // Every compute unit, or CPU and Neural Engine when "CI" is set; low-precision
    // GPU accumulation on.
    static coreml::MLModelConfiguration defaultConfiguration();

    // Copies the chunk's mel features, the speaker cache and the FIFO into the
    // input arrays (cut to their size, the rest zeroed), writes the three
    // lengths, predicts, and reads the outputs under their "_out" names first.
    // Throws SortformerError::invalidState for a length beyond 32 bits,
    // inferenceFailed for a missing output, or the model's error.
    MainModelOutput runMainModel(std::span<const float> chunk, int64_t chunkLength, std::span<const float> spkcache,
                                 int64_t spkcacheLength, std::span<const float> fifo, int64_t fifoLength,
                                 const SortformerConfig& config) const;

    std::shared_ptr<coreml::MLModel> mainModel;
    double compilationDuration = 0;  // seconds the load took
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;

    // The model's inputs, in the order the model lists them.
    std::shared_ptr<coreml::MLMultiArray> chunkArray;
    std::shared_ptr<coreml::MLMultiArray> chunkLengthsArray;
    std::shared_ptr<coreml::MLMultiArray> fifoArray;
    std::shared_ptr<coreml::MLMultiArray> fifoLengthsArray;
    std::shared_ptr<coreml::MLMultiArray> spkcacheArray;
    std::shared_ptr<coreml::MLMultiArray> spkcacheLengthsArray;
};

}  // namespace vokaline
