/*
 * Finds, fetches and loads the Paraformer model files for one precision. download gives the shared
 * fetcher a check built on modelsExist, so a folder already holding the precision's files counts
 * as present unless force is set. load then opens each model with its compute units and reads the
 * vocabulary, and downloadAndLoad chains the two steps.
 */
#include "Vokaline/ASR/Paraformer/ParaformerModels.h"

#include "Vokaline/ASR/Shared/StackedFeatureModels.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

namespace vokaline {

namespace {

// A function-local static created on first use, so every call shares one logger.
const AppLogger& paraformerModelsLogger() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

// Passed as the family name to each shared download and load helper below.
const std::string paraformerFamily = "Paraformer";

}  // namespace

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    return load(download(precision, false, progressHandler), precision);
}

std::filesystem::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                                 const DownloadProgressHandler& progressHandler) {
    // The existence check captures the precision, so files of the other precision alone do not
    // count as present.
    return stackedFeatures::download(
        Repo::paraformerLargeZh, paraformerFamily, std::nullopt, force,
        [precision](const std::filesystem::path& folder) { return modelsExist(folder, precision); }, progressHandler,
        paraformerModelsLogger());
}

bool ParaformerModels::modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision) {
    namespace names = ModelNames::ParaformerZh;
    // Encoder and decoder names depend on the precision and get the .mlmodelc suffix. The other
    // three names are fixed, so both precisions share the preprocessor, the weight model and the
    // vocabulary.
    return stackedFeatures::filesExist(folder,
                                       {std::string(names::preprocessorFile), encoderBundle(precision) + ".mlmodelc",
                                        std::string(names::cifAlphasFile), decoderBundle(precision) + ".mlmodelc",
                                        std::string(names::vocabularyFile)});
}

ParaformerModels ParaformerModels::load(const std::filesystem::path& folder, ParaformerPrecision precision) {
    using coreml::MLComputeUnits;
    // The two configurations are built once and reused by every load below.
    const auto cpu = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    const auto neural = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    ParaformerModels models;
    models.preprocessor =
        stackedFeatures::loadModel(folder, std::string(ModelNames::ParaformerZh::preprocessor), cpu, paraformerFamily);
    models.encoder = stackedFeatures::loadModel(folder, encoderBundle(precision), neural, paraformerFamily);
    models.cifAlphas =
        stackedFeatures::loadModel(folder, std::string(ModelNames::ParaformerZh::cifAlphas), neural, paraformerFamily);
    models.decoder = stackedFeatures::loadModel(folder, decoderBundle(precision), neural, paraformerFamily);
    models.vocabulary = stackedFeatures::loadVocabulary(folder);
    // The log line reports the precision's raw string and the vocabulary's entry count.
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + rawValue(precision) +
                                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace vokaline
