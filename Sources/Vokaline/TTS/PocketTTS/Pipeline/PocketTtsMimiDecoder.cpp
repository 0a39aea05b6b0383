/*
 * Loads the streaming Mimi decoder's starting state from a pack and runs one decode step per
 * latent frame. loadMimiInitialState makes one float32 array per state shape recorded in the Mimi
 * keys, filling it from a matching .bin file when one fits. runMimiDecoder feeds the latent
 * together with every mapped state tensor, reads 1920 audio samples, then replaces each state
 * entry with its paired output. Frames must therefore go through one MimiState in order, each call
 * continuing where the previous one stopped.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/FileContents.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vokaline::PocketTtsSynthesizer {

namespace {

// Fills `array` from its initial file when the file holds exactly its bytes.
void readInitialValues(const std::filesystem::path& file, coreml::MLMultiArray& array) {
    std::error_code error;
    // The error_code overload does not throw. Only a not-found status returns quietly; any other
    // status, including a different error, goes on to requireRegularFile.
    if (std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found) return;
    platform::requireRegularFile(file);
    // Expected size in bytes, e.g. a [1, 512, 6] state has 3072 elements and needs 12288 bytes.
    const auto expected = static_cast<std::uintmax_t>(array.count()) * sizeof(float);
    if (std::filesystem::file_size(file) != expected) return;
    const std::string bytes = platform::readFileContents(file, expected);
    // Bytes are copied as they lie, in host order; a short read leaves the array as constructed.
    if (bytes.size() == expected) std::memcpy(array.dataPointer(), bytes.data(), bytes.size());
}

}  // namespace

MimiState loadMimiInitialState(const std::filesystem::path& pack, const PocketTtsMimiKeys& mimiKeys) {
    const std::filesystem::path folder = pack / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto array = std::make_shared<coreml::MLMultiArray>(shape, coreml::MLMultiArrayDataType::Float32);
        // An array with zero elements has no file looked up for it.
        if (array->count() > 0) readInitialValues(folder / (name + ".bin"), *array);
        state.tensors.insert_or_assign(name, std::move(array));
    }
    return state;
}

std::vector<float> runMimiDecoder(std::span<const float, 32> latent, MimiState& state, const coreml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys) {
    auto latentInput = std::make_shared<coreml::MLMultiArray>(
        std::vector<std::int64_t>{1, PocketTtsConstants::latentDim}, coreml::MLMultiArrayDataType::Float32);
    // Copies all 32 latent values into the [1, latentDim] input array.
    std::copy(latent.begin(), latent.end(), static_cast<float*>(latentInput->dataPointer()));
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.emplace("latent", std::move(latentInput));
    // Every mapped input must exist in the state. A missing one throws before any prediction,
    // leaving the state untouched.
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(input);
        if (tensor == state.tensors.end())
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + input + "'");
        inputs.insert_or_assign(input, tensor->second);
    }
    std::shared_ptr<coreml::MLFeatureProvider> outputs;
    {
        // The provider lives only for the prediction call, so the inputs it holds are released
        // before the outputs are read.
        const coreml::MLDictionaryFeatureProvider provider(std::move(inputs));
        outputs = model.prediction(provider);
    }

    // Audio is read before any state entry changes, so a missing audio output throws with the
    // state as it was.
    const std::optional<coreml::MLFeatureValue> audio = outputs->featureValue(mimiKeys.audioOutput);
    if (!audio || !audio->multiArrayValue()) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    std::vector<float> samples =
        readFloatArray(*audio->multiArrayValue(), PocketTtsConstants::samplesPerFrame, "Mimi audio output");
    // State entries are replaced one by one, so a missing output partway through throws after the
    // earlier entries have already moved to the new frame.
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        const std::optional<coreml::MLFeatureValue> next = outputs->featureValue(output);
        if (!next || !next->multiArrayValue())
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + output + " (for " + input + ")");
        state.tensors.insert_or_assign(input, next->multiArrayValue());
    }
    return samples;
}

}  // namespace vokaline::PocketTtsSynthesizer
