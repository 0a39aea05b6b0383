/*
 * Loads the Sortformer Core ML model, either from a downloaded bundle or by compiling a local
 * package. It wraps the model with preallocated aligned input arrays sized from the configuration.
 * runMainModel copies a chunk, the FIFO and the speaker cache into those arrays on each call,
 * writes the three lengths and runs one prediction. It then reads the predictions, the chunk's
 * pre-encoder embeddings and their length, accepting two output names for each. Calls on one
 * instance must not overlap, because they share the input arrays.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerModels.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/Elapsed.h"
#include "Platform/FixedText.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/CompiledModelLoading.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <system_error>

namespace vokaline {

namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArrayDataType;

// A function-local static, so the logger is built on first use.
const AppLogger& sortformerModelsLogger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

// Copies as many values as the array holds and zeroes the rest. The arrays'
// rows are multiples of 16 floats, so their storage has no gaps.
void fillFrom(coreml::MLMultiArray& array, std::span<const float> values) {
    auto* target = static_cast<float*>(array.dataPointer());
    const size_t count = static_cast<size_t>(array.count());
    // For example, an array of 8 values given 5 gets 5 copies and 3 zeros; given 10, it gets the
    // first 8.
    const size_t copied = std::min(count, values.size());
    std::copy_n(values.begin(), copied, target);
    std::fill(target + copied, target + count, 0.0f);
}

// Lengths arrive as int64_t, but the model takes Int32 scalars. Out-of-range values throw
// invalidState instead of wrapping.
int32_t checkedLength(const char* inputName, int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        throw SortformerError::invalidState(std::string(inputName) + " value " + std::to_string(value) +
                                            " does not fit a 32-bit integer");
    }
    return static_cast<int32_t>(value);
}

// Writes only the first element, since the length arrays have shape {1}.
void writeLength(coreml::MLMultiArray& array, int32_t value) { *static_cast<int32_t*>(array.dataPointer()) = value; }

// A Float32 output in logical order; an output of another type counts as missing.
std::optional<std::vector<float>> floatOutput(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return std::nullopt;
    auto shaped = value->shapedArrayValue<float>();
    if (!shaped) return std::nullopt;
    return std::move(shaped->scalars);
}

// Reads a Float16 output and widens each value to float, for outputs that come in half precision.
std::optional<std::vector<float>> halfOutputWidened(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return std::nullopt;
    const auto shaped = value->shapedArrayValue<coreml::Half>();
    if (!shaped) return std::nullopt;
    std::vector<float> widened(shaped->scalars.size());
    std::transform(shaped->scalars.begin(), shaped->scalars.end(), widened.begin(),
                   [](coreml::Half half) { return half.toFloat(); });
    return widened;
}

// The first element of an Int32 output, when it has one.
std::optional<int64_t> lengthOutput(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return std::nullopt;
    const auto shaped = value->shapedArrayValue<int32_t>();
    // An empty Int32 array also yields none, so the caller goes on to the fallback name.
    if (!shaped || shaped->scalars.empty()) return std::nullopt;
    return shaped->scalars.front();
}

}  // namespace

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<coreml::MLModel> main,
                                   double duration)
    : mainModel(std::move(main)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    // Validates the configuration before sizing. The chunk array holds chunkMelFrames ×
    // melFeatures floats, the FIFO fifoLen × preEncoderDims and the speaker cache spkcacheLen ×
    // preEncoderDims, each with a leading batch of 1. Each length array holds one Int32.
    config.validate();
    chunkArray = memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                     MLMultiArrayDataType::Float32);
    chunkLengthsArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::Int32);
    fifoArray =
        memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, MLMultiArrayDataType::Float32);
    fifoLengthsArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::Int32);
    spkcacheArray = memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                        MLMultiArrayDataType::Float32);
    spkcacheLengthsArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::Int32);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       coreml::MLComputeUnits computeUnits,
                                                       const DownloadProgressHandler& progress, std::stop_token stop) {
    sortformerModelsLogger().info("Loading Sortformer models from HuggingFace...");
    const auto started = std::chrono::steady_clock::now();
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    // The bundle name depends on the configuration. A configuration with no bundle fails before
    // validation or any download.
    const std::optional<std::string> bundle = ModelNames::Sortformer::bundle(config);
    if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    config.validate();
    sortformerModelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
    auto models =
        DownloadUtils::loadModels(Repo::sortformer, {*bundle}, directory, computeUnits, *bundle, progress, stop);
    const auto found = models.find(*bundle);
    // A missing entry and a null model for the bundle both count as a failed load.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    }
    // The duration covers the bundle lookup, the download and the loading, and is stored as
    // compilationDuration.
    const double duration = platform::secondsSince(started);
    sortformerModelsLogger().info("Sortformer models loaded from HuggingFace in " + platform::fixedText(duration, 2) +
                                  "s");
    return SortformerModels(config, found->second, duration);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        const std::optional<coreml::MLModelConfiguration>&) {
    sortformerModelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto started = std::chrono::steady_clock::now();
    config.validate();
    sortformerModelsLogger().info("Compiling main model...");
    // Compiles the package at run time, so the logged and stored duration includes this
    // compilation.
    const fs::path compiled = coreml::MLModel::compileModel(mainModelPath);
    coreml::MLModelConfiguration modelConfiguration;
    modelConfiguration.computeUnits = coreml::MLComputeUnits::all;
    // The compiled copy lives in a private folder of its own; nothing of it is kept.
    auto model = loadTemporaryCompiledModel(compiled, modelConfiguration);
    sortformerModelsLogger().info("Loaded main Sortformer model");
    const double duration = platform::secondsSince(started);
    sortformerModelsLogger().info("Models loaded in " + platform::fixedText(duration, 2) + "s");
    return SortformerModels(config, std::move(model), duration);
}

coreml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    coreml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // If the CI environment variable is set to any value, even an empty one, compute units are
    // limited to CPU and Neural Engine; otherwise all units are allowed.
    configuration.computeUnits =
        std::getenv("CI") ? coreml::MLComputeUnits::cpuAndNeuralEngine : coreml::MLComputeUnits::all;
    return configuration;
}

MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int64_t chunkLength,
                                               std::span<const float> spkcache, int64_t spkcacheLength,
                                               std::span<const float> fifo, int64_t fifoLength,
                                               const SortformerConfig&) const {
    // All three lengths are checked before any array is touched, so an out-of-range length throws
    // with the inputs unchanged.
    const int32_t chunkLengthValue = checkedLength("chunk_lengths", chunkLength);
    const int32_t spkcacheLengthValue = checkedLength("spkcache_lengths", spkcacheLength);
    const int32_t fifoLengthValue = checkedLength("fifo_lengths", fifoLength);
    // Shorter inputs are zero-padded to the fixed array shapes, and the length inputs carry the
    // real counts.
    fillFrom(*chunkArray, chunk);
    fillFrom(*fifoArray, fifo);
    fillFrom(*spkcacheArray, spkcache);
    writeLength(*chunkLengthsArray, chunkLengthValue);
    writeLength(*fifoLengthsArray, fifoLengthValue);
    writeLength(*spkcacheLengthsArray, spkcacheLengthValue);

    const coreml::MLDictionaryFeatureProvider inputs(std::map<std::string, coreml::MLFeatureValue>{
        {"chunk", chunkArray},
        {"chunk_lengths", chunkLengthsArray},
        {"fifo", fifoArray},
        {"fifo_lengths", fifoLengthsArray},
        {"spkcache", spkcacheArray},
        {"spkcache_lengths", spkcacheLengthsArray},
    });
    const auto outputs = mainModel->prediction(inputs);

    MainModelOutput result;
    // Each output is looked up first under its _out name and then without the suffix, so either
    // naming is accepted.
    auto predictions = floatOutput(*outputs, "speaker_preds_out");
    if (!predictions) predictions = floatOutput(*outputs, "speaker_preds");
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    auto length = lengthOutput(*outputs, "chunk_pre_encoder_lengths_out");
    if (!length) length = lengthOutput(*outputs, "chunk_pre_encoder_lengths");
    if (!length) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }

    auto embeddings = floatOutput(*outputs, "chunk_pre_encoder_embs_out");
    if (!embeddings) embeddings = floatOutput(*outputs, "chunk_pre_encoder_embs");
    // A Float16 embeddings output is accepted only under the _out name, and only where the
    // platform supports model state.
    if (!embeddings && coreml::platformSupportsModelState()) {
        embeddings = halfOutputWidened(*outputs, "chunk_pre_encoder_embs_out");
    }
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    // Results are moved in only after all three outputs are found, so a missing output throws
    // without a partial result.
    result.predictions = std::move(*predictions);
    result.chunkEmbeddings = std::move(*embeddings);
    // chunkLength holds the length the model reported, not the chunkLength argument.
    result.chunkLength = *length;
    return result;
}

}  // namespace vokaline
