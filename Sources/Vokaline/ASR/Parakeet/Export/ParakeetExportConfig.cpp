/*
 * Reads and checks the export's config.json. The file is read with a size cap and parsed without
 * exceptions, and each known key is read when present, with the defaults kept otherwise. Every
 * failure becomes an AsrModelsError carrying a ParakeetExportFault that names the file and, where
 * there is one, the key. Range checks come first; then the model type, feature count and
 * subsampling are held to the one setup the recognizer supports.
 */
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

using Reason = ParakeetExportFault::Reason;

// A fault placed in config.json, at `key` when one is given.
ParakeetExportFault configurationFault(Reason reason, const std::string& key = {}) {
    ParakeetExportFault fault;
    fault.reason = reason;
    fault.place = {ParakeetExportConfig::fileName, ParakeetExportPlace::Kind::key, key};
    return fault;
}

ParakeetExportFault unsupported(Reason reason, int64_t found, int64_t expected) {
    ParakeetExportFault unsupported = configurationFault(reason);
    unsupported.found = found;
    unsupported.expected = expected;
    return unsupported;
}

// A whole positive number under `key` when present.
void readPositive(const nlohmann::json& json, const char* key, int& target, const std::filesystem::path& file) {
    const auto found = json.find(key);
    if (found == json.end()) return;
    // Only JSON integers from 1 to 1,000,000 pass. The values 8.0, "8" and 0 all fail with
    // notPositive, and an absent key keeps the default.
    if (!found->is_number_integer() || found->get<int64_t>() < 1 || found->get<int64_t>() > 1'000'000)
        throw AsrModelsError::configurationInvalid(file, configurationFault(Reason::notPositive, key));
    target = static_cast<int>(found->get<int64_t>());
}

}  // namespace

ParakeetExportConfig ParakeetExportConfig::read(const std::filesystem::path& file) {
    std::string text;
    try {
        text = platform::readFileContents(file, largestConfigFile);
    } catch (const platform::PosixError& error) {
        // A missing file is reported as a missing model; any other read error keeps its error
        // number and message.
        if (error.code() == ENOENT) throw AsrModelsError::modelNotFound(fileName, file);
        ParakeetExportFault unreadable = configurationFault(Reason::unreadable);
        unreadable.found = error.code();
        unreadable.text = error.what();
        throw AsrModelsError::configurationInvalid(file, unreadable);
    }
    // The false argument makes parse return a discarded value on malformed text instead of
    // throwing.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) throw AsrModelsError::configurationInvalid(file, configurationFault(Reason::notJSON));
    if (!json.is_object()) throw AsrModelsError::configurationInvalid(file, configurationFault(Reason::notObject));

    ParakeetExportConfig config;
    if (const auto type = json.find("model_type"); type != json.end()) {
        if (!type->is_string())
            throw AsrModelsError::configurationInvalid(file, configurationFault(Reason::notString, "model_type"));
        config.modelType = type->get<std::string>();
    }
    readPositive(json, "features_size", config.featuresSize, file);
    readPositive(json, "subsampling_factor", config.subsamplingFactor, file);
    readPositive(json, "max_tokens_per_step", config.maxTokensPerStep, file);

    // The type is checked after the integer keys, so a malformed features_size is reported before
    // a wrong model type.
    if (config.modelType != "nemo-conformer-tdt") {
        ParakeetExportFault type = configurationFault(Reason::modelTypeUnsupported, "model_type");
        type.text = config.modelType;
        throw AsrModelsError::configurationInvalid(file, type);
    }
    if (config.featuresSize != 128)
        throw AsrModelsError::configurationInvalid(
            file, unsupported(Reason::featureCountUnsupported, config.featuresSize, 128));
    if (config.subsamplingFactor != ASRConstants::encoderSubsampling)
        throw AsrModelsError::configurationInvalid(
            file,
            unsupported(Reason::subsamplingUnsupported, config.subsamplingFactor, ASRConstants::encoderSubsampling));
    return config;
}

}  // namespace vokaline
