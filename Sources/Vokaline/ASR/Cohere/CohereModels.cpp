/*
 * Loads the encoder, the chosen decoder variant and the vocabulary into one LoadedModels bundle
 * that transcription calls then share. The decoder path is checked before either model loads, so a
 * missing variant fails before the encoder is loaded. The loaded decoder is then checked for an
 * externally fed key cache input, which the pipeline's decoding loop needs. A malformed vocabulary
 * is reported as CohereAsrError.
 */
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Cohere/CohereAsrError.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Shared/AppLogger.h"

namespace vokaline {

namespace {

const AppLogger& cohereModelsLogger() {
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static const AppLogger instance("CoherePipeline");
    return instance;
}

}  // namespace

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path& encoderDir,
                                                        const std::filesystem::path& decoderDir,
                                                        const std::filesystem::path& vocabDir, DecoderVariant variant,
                                                        coreml::MLComputeUnits computeUnits) {
    coreml::MLModelConfiguration configuration;
    // The encoder and the decoder load with the same configuration and so run on the same compute
    // units.
    configuration.computeUnits = computeUnits;
    const std::filesystem::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
    const std::filesystem::path decoderPath = decoderDir / compiledFileName(variant);

    // With the error_code overload, a path that cannot be inspected reports false instead of
    // throwing, and it also ends in modelNotFound.
    std::error_code error;
    if (!std::filesystem::exists(decoderPath, error))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                            " (variant: " + rawValue(variant) + ").");

    cohereModelsLogger().info("Loading encoder from " + encoderPath.string());
    auto encoder = coreml::MLModel::load(encoderPath, configuration);
    cohereModelsLogger().info("Loading decoder from " + decoderPath.string());
    auto decoder = coreml::MLModel::load(decoderPath, configuration);
    // The decoder's declared inputs are checked after loading. A decoder without "k_cache_0" is
    // refused because the decoding loop supplies the caches itself.
    if (!decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");

    return {std::move(encoder), std::move(decoder), loadVocabulary(vocabDir), variant};
}

Vocabulary CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
    Vocabulary vocabulary;
    try {
        vocabulary = Tokenizer(vocabDir / ModelNames::CohereTranscribe::vocab).vocabulary();
    } catch (const TokenizerError&) {
        throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    }
    cohereModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

}  // namespace vokaline
