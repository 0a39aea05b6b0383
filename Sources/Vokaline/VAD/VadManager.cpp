/*
 * Runs the Silero speech detector, either as a compiled bundle loaded through a ModelLoader with
 * cache repair or as a SileroVadGraph handed in. processChunk is the one model step. Under mutex_
 * it brings the chunk to 4096 samples and sends it to processGraph when a graph is set, otherwise
 * to processUnifiedModel. It then compares the probability with the threshold and builds the next
 * state from the outputs and the chunk's last 64 samples. processAudioSamples cuts a signal into
 * chunks and feeds each result's state into the next chunk.
 */
#include "Vokaline/VAD/VadManager.h"

#include "Platform/Elapsed.h"
#include "Platform/Files/Folders.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/ModelCacheRepair.h"
#include "Vokaline/Shared/StringUtils.h"
#include "Vokaline/Shared/SystemInfo.h"
#include "Vokaline/Shared/ZeroCopyFeatureProvider.h"
#include "Vokaline/VAD/VadError.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

constexpr int stateLength = VadState::stateLength;
constexpr int contextLength = VadState::contextLength;

// The first `count` elements of a Float32 output; anything else fails with a
// text naming the output.
std::vector<float> outputFloats(const MLMultiArray& array, const std::string& name, int64_t count) {
    // Only Float32 is read; the error text gives the type's numeric code and its name.
    if (array.dataType() != MLMultiArrayDataType::Float32) {
        throw VadError::modelProcessingFailed("Output " + name + " has data type " +
                                              std::to_string(static_cast<int32_t>(array.dataType())) + " (" +
                                              coreml::describe(array.dataType()) + "); only Float32 is read");
    }
    // Fewer elements than asked for also fails, e.g. a 64-element state output when 128 are read.
    if (array.count() < count) {
        throw VadError::modelProcessingFailed("Output " + name + " has " + std::to_string(array.count()) +
                                              " elements; " + std::to_string(count) + " are read");
    }
    std::vector<float> values(static_cast<size_t>(count));
    // A contiguous array is read straight from its buffer; a strided one is copied whole in
    // logical order, then cut to the first count values.
    if (array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else {
        std::vector<float> all(static_cast<size_t>(array.count()));
        coreml::copyLogicalElements(array, all.data());
        std::copy(all.begin(), all.begin() + count, values.begin());
    }
    return values;
}

// limit is clamped to [0, size], so a 64-value context with limit 4160 keeps all 64 and a negative
// limit keeps none.
std::span<const float> prefix(std::span<const float> values, int64_t limit) {
    return values.first(static_cast<size_t>(std::clamp<int64_t>(limit, 0, static_cast<int64_t>(values.size()))));
}

}  // namespace

VadManager::VadManager(const VadConfig& config, DownloadProgressHandler progressHandler, ModelLoader loader)
    : config_(config) {
    loadTimed(std::nullopt, progressHandler, loader);
}

VadManager::VadManager(const VadConfig& config, const fs::path& modelDirectory, DownloadProgressHandler progressHandler,
                       ModelLoader loader)
    : config_(config) {
    loadTimed(modelDirectory, progressHandler, loader);
}

VadManager::VadManager(const VadConfig& config, std::shared_ptr<coreml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

// graph must not be null: the log line reads its model's folder.
VadManager::VadManager(const VadConfig& config, std::shared_ptr<SileroVadGraph> graph)
    : config_(config), graph_(std::move(graph)) {
    logger_.info("VAD initialized with the Silero graph " + graph_->model()->folder().string());
}

VadManager::VadManager(bool skipModelLoading, const VadConfig& config) : config_(config) {
    if (!skipModelLoading) loadTimed(std::nullopt, {}, {});
}

std::shared_ptr<coreml::MLModel> VadManager::vadModel() const {
    std::lock_guard lock(mutex_);
    return vadModel_;
}

// Clearing the graph matters because processChunk prefers the graph whenever one is set.
void VadManager::setVadModel(std::shared_ptr<coreml::MLModel> model) {
    std::lock_guard lock(mutex_);
    vadModel_ = std::move(model);
    graph_.reset();
}

std::shared_ptr<SileroVadGraph> VadManager::graph() const {
    std::lock_guard lock(mutex_);
    return graph_;
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ || graph_;
}

fs::path VadManager::getDefaultBaseDirectory() { return platform::folders::dataHome() / "Vokaline"; }

void VadManager::loadTimed(const std::optional<fs::path>& baseDirectory, const DownloadProgressHandler& progressHandler,
                           const ModelLoader& loader) {
    const auto started = std::chrono::steady_clock::now();
    loadUnifiedModel(baseDirectory, progressHandler, loader);
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", platform::secondsSince(started));
    logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
}

void VadManager::loadUnifiedModel(const std::optional<fs::path>& baseDirectory,
                                  const DownloadProgressHandler& progressHandler, const ModelLoader& loader) {
    // Without a base directory the default one is used; e.g. a base of /data gives /data/Models.
    const fs::path modelsDirectory = baseDirectory.value_or(getDefaultBaseDirectory()) / "Models";
    const auto& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> modelNames(required.begin(), required.end());
    SystemInfo::logOnce(DownloadUtils::logger());

    const ModelLoader& load = loader ? loader : ModelLoader(&DownloadUtils::loadModelsOnce);
    // The single load attempt is handed to loadWithCacheRepair as a callable, with the VAD
    // repository's folder under Models as the cache it concerns.
    const auto models = loadWithCacheRepair(logger_, modelsDirectory / repo::folderName(Repo::vad), [&] {
        return load(Repo::vad, modelNames, modelsDirectory, config_.computeUnits, std::nullopt, progressHandler, {});
    });
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    // A bundle set without the Silero file, or with a null model under its name, is a load failure
    // with no reason text.
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    setVadModel(found->second);
    logger_.info("VAD model loaded successfully");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    // The lock is held through the whole step, model call included, so concurrent chunks run one
    // after another.
    std::lock_guard lock(mutex_);
    if (!vadModel_ && !graph_) throw VadError::notInitialized();
    const auto started = std::chrono::steady_clock::now();
    // initial lives in this scope so the reference below always points at a live state.
    std::optional<VadState> initial;
    if (!inputState) initial = VadState::initial();
    const VadState& state = inputState ? *inputState : *initial;

    // Example: 1000 samples ending in 0.2 gain 3096 copies of 0.2; 5000 samples are cut to the
    // first 4096; an empty chunk becomes 4096 zeros.
    std::vector<float> prepared(chunk.begin(), chunk.begin() + std::min<size_t>(chunk.size(), chunkSize));
    prepared.resize(chunkSize, chunk.empty() ? 0.0f : prepared.back());

    // When both a graph and a bundle model are set, the graph is used.
    ModelOutput output = graph_ ? processGraph(prepared, state) : processUnifiedModel(prepared, state, *vadModel_);
    VadResult result;
    result.probability = output.probability;
    // With the default 0.85, a probability of exactly 0.85 counts as voice.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.outputState.hiddenState = std::move(output.hiddenState);
    result.outputState.cellState = std::move(output.cellState);
    // The next context is the last 64 prepared samples, so after a 1000-sample chunk it is 64
    // copies of that chunk's last sample.
    result.outputState.context.assign(prepared.end() - contextLength, prepared.end());
    result.processingTime = platform::secondsSince(started);
    return result;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                                        const coreml::MLModel& model) {
    try {
        // Buffers are requested by name with shapes [1, 4160] for the audio and [1, 128] for each
        // state.
        auto audio =
            memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelAudioLength}, MLMultiArrayDataType::Float32);
        auto hidden =
            memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, stateLength}, MLMultiArrayDataType::Float32);
        auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, stateLength}, MLMultiArrayDataType::Float32);

        // Each copy zeroes what follows it, so no value of the last chunk survives.
        memoryOptimizer_.optimizedCopy(prefix(inputState.context, std::min<int64_t>(contextLength, audio->count())),
                                       *audio, 0);
        // The chunk goes right after the 64 context samples: at most 4096 of them, or what the
        // buffer holds past offset 64.
        memoryOptimizer_.optimizedCopy(prefix(chunk, std::min<int64_t>(chunkSize, audio->count() - contextLength)),
                                       *audio, contextLength);
        memoryOptimizer_.optimizedCopy(prefix(inputState.hiddenState, hidden->count()), *hidden, 0);
        memoryOptimizer_.optimizedCopy(prefix(inputState.cellState, cell->count()), *cell, 0);

        const ZeroCopyFeatureProvider inputs({{"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
        const auto prediction = model.prediction(inputs);

        // Each missing output is logged and thrown separately, so the message names the first one
        // absent in the order probability, hidden, cell.
        const auto probability = featureValue(*prediction, {"vad_output"});
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const auto newHidden = featureValue(*prediction, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const auto newCell = featureValue(*prediction, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        ModelOutput output;
        // Only the first element of vad_output and the first 128 of each state output are kept.
        output.probability = outputFloats(*probability, "vad_output", 1)[0];
        output.hiddenState = outputFloats(*newHidden, "new_hidden_state", stateLength);
        output.cellState = outputFloats(*newCell, "new_cell_state", stateLength);
        return output;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

VadManager::ModelOutput VadManager::processGraph(std::span<const float> chunk, const VadState& inputState) {
    try {
        ModelOutput output;
        output.probability = graph_->runChunk(inputState.context, chunk, inputState.hiddenState, inputState.cellState);
        // The state is copied out because the graph's state arrays are rewritten by its next
        // chunk.
        output.hiddenState.assign(graph_->hiddenState().begin(), graph_->hiddenState().end());
        output.cellState.assign(graph_->cellState().begin(), graph_->cellState().end());
        return output;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

std::shared_ptr<MLMultiArray> VadManager::featureValue(const coreml::MLFeatureProvider& features,
                                                       const std::vector<std::string>& matchingSubstrings) {
    for (const auto& name : matchingSubstrings) {
        if (const auto value = features.featureValue(name); value && value->multiArrayValue()) {
            return value->multiArrayValue();
        }
    }
    const auto names = features.featureNames();
    // Second pass, one wanted name at a time: the first output whose lower-cased name contains it
    // decides. If that output is no multi-array, the search goes on with the next wanted name, not
    // with further outputs.
    for (const auto& wanted : matchingSubstrings) {
        const std::string needle = StringUtils::asciiLowercased(wanted);
        for (const auto& name : names) {
            if (StringUtils::asciiLowercased(name).find(needle) == std::string::npos) continue;
            const auto value = features.featureValue(name);
            if (value && value->multiArrayValue()) return value->multiArrayValue();
            break;  // the first match decides for this name
        }
    }
    return nullptr;
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    // Empty input returns before processChunk, so even a detector without a model gives an empty
    // list here.
    if (samples.empty()) return results;
    // Rounded-up chunk count: 10000 samples give 3 results, from chunks of 4096, 4096 and 1808
    // samples, the last padded by processChunk.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    // processChunk locks per chunk; other calls may run between chunks without touching this local
    // state.
    for (size_t start = 0; start < samples.size(); start += chunkSize) {
        const auto chunk = samples.subspan(start, std::min<size_t>(chunkSize, samples.size() - start));
        results.push_back(processChunk(chunk, state));
        state = results.back().outputState;
    }
    return results;
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) { return processAudioSamples(samples); }

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
    return processAudioSamples(audioConverter_.resampleAudioFile(audioFile));
}

std::vector<VadResult> VadManager::process(const platform::PCMBuffer& buffer) {
    return processAudioSamples(audioConverter_.resampleBuffer(buffer));
}

}  // namespace vokaline
