#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/SenseVoice/SenseVoiceConfig.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <filesystem>
#include <memory>

namespace vokaline {

// The loaded SenseVoice model set; copies share the models. Log category
// "SenseVoiceModels".
struct SenseVoiceModels {
    std::shared_ptr<coreml::MLModel> preprocessor;
    std::shared_ptr<coreml::MLModel> encoder;
    Vocabulary vocabulary;

    // download (force off), then load.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                            const DownloadProgressHandler& progressHandler = {});
    // The models folder + "sensevoice-small", fetched from the hub (the
    // precision's raw value as the variant) unless `force` is off and it
    // already holds the precision's files.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          bool force = false, const DownloadProgressHandler& progressHandler = {});
    // The preprocessor on the CPU, the encoder on the precision's units, then "vocab.json".
    static SenseVoiceModels load(const std::filesystem::path& folder,
                                 SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
};

}  // namespace vokaline
