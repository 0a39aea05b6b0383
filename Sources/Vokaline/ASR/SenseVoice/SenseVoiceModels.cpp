/*
 * Locates, fetches and loads the SenseVoice model set. download checks the folder for the
 * precision's files and fetches the repository when they are missing or a refetch is forced. load
 * builds the preprocessor, the precision's encoder and the vocabulary from that folder.
 * downloadAndLoad chains the two, with the precision's raw value as the download variant.
 */
#include "Vokaline/ASR/SenseVoice/SenseVoiceModels.h"

#include "Vokaline/ASR/Shared/StackedFeatureModels.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

namespace vokaline {

namespace {

const AppLogger& senseVoiceModelsLogger() {
    // Built on first use and shared by every static member here.
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

const std::string senseVoiceFamily = "SenseVoice";

}  // namespace

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    return load(download(precision, false, progressHandler), precision);
}

std::filesystem::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                                 const DownloadProgressHandler& progressHandler) {
    return stackedFeatures::download(
        Repo::senseVoiceSmall, senseVoiceFamily, rawValue(precision), force,
        [precision](const std::filesystem::path& folder) { return modelsExist(folder, precision); }, progressHandler,
        senseVoiceModelsLogger());
}

bool SenseVoiceModels::modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision) {
    // Only the compiled encoder bundle counts, so a folder with just an .mlpackage encoder is
    // fetched again, even though load could compile it.
    return stackedFeatures::filesExist(
        folder, {std::string(ModelNames::SenseVoice::preprocessorFile), encoderBundle(precision) + ".mlmodelc",
                 std::string(ModelNames::SenseVoice::vocabularyFile)});
}

SenseVoiceModels SenseVoiceModels::load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision) {
    SenseVoiceModels models;
    // The preprocessor is always loaded CPU-only, whatever the precision; only the encoder's
    // compute units depend on the precision.
    models.preprocessor = stackedFeatures::loadModel(
        folder, std::string(ModelNames::SenseVoice::preprocessor),
        MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly), senseVoiceFamily);
    models.encoder = stackedFeatures::loadModel(
        folder, encoderBundle(precision),
        MLModelConfigurationUtils::defaultConfiguration(encoderComputeUnits(precision)), senseVoiceFamily);
    models.vocabulary = stackedFeatures::loadVocabulary(folder);
    senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + rawValue(precision) +
                                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace vokaline
