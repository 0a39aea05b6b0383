#include "Vokaline/ASR/Parakeet/Export/ParakeetExportConfig.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/Shared/ASRConstants.h"

#include <cerrno>
#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

constexpr std::uintmax_t largestConfigFile = 1 << 20;

// A whole positive number under `key` when present.
void readPositive(const nlohmann::json& json, const char* key, int& target, const std::filesystem::path& file) {
    const auto found = json.find(key);
    if (found == json.end()) return;
    if (!found->is_number_integer() || found->get<int64_t>() < 1 || found->get<int64_t>() > 1'000'000)
        throw AsrModelsError::configurationInvalid(file, std::string("\"") + key + "\" is not a positive integer");
    target = static_cast<int>(found->get<int64_t>());
}

}  // namespace

ParakeetExportConfig ParakeetExportConfig::read(const std::filesystem::path& file) {
    std::string text;
    try {
        text = platform::readFileContents(file, largestConfigFile);
    } catch (const platform::PosixError& error) {
        if (error.code() == ENOENT) throw AsrModelsError::modelNotFound(fileName, file);
        throw AsrModelsError::configurationInvalid(file, error.what());
    }
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) throw AsrModelsError::configurationInvalid(file, "not valid JSON");
    if (!json.is_object()) throw AsrModelsError::configurationInvalid(file, "not a JSON object");

    ParakeetExportConfig config;
    if (const auto type = json.find("model_type"); type != json.end()) {
        if (!type->is_string()) throw AsrModelsError::configurationInvalid(file, "\"model_type\" is not a string");
        config.modelType = type->get<std::string>();
    }
    readPositive(json, "features_size", config.featuresSize, file);
    readPositive(json, "subsampling_factor", config.subsamplingFactor, file);
    readPositive(json, "max_tokens_per_step", config.maxTokensPerStep, file);

    if (config.modelType != "nemo-conformer-tdt")
        throw AsrModelsError::configurationInvalid(file, "model type \"" + config.modelType +
                                                             "\" is not a token-and-duration transducer "
                                                             "(\"nemo-conformer-tdt\")");
    if (config.featuresSize != 128)
        throw AsrModelsError::configurationInvalid(
            file, "\"features_size\" is " + std::to_string(config.featuresSize) + ", the front end makes 128");
    if (config.subsamplingFactor != ASRConstants::encoderSubsampling)
        throw AsrModelsError::configurationInvalid(
            file, "\"subsampling_factor\" is " + std::to_string(config.subsamplingFactor) +
                      ", the recognizer's frames are " + std::to_string(ASRConstants::encoderSubsampling));
    return config;
}

}  // namespace vokaline
