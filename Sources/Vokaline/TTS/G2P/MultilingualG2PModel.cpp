/*
 * Turns a word in one of nine languages into phoneme characters with a byte-level encoder-decoder
 * network: the language prefix and word become byte ids, the encoder runs once, and the decoder is
 * rerun on its growing input, taking the highest-scoring byte each step until the end token or 128
 * steps. The generated bytes are read back as UTF-8 and split into characters. mutex_ is held for
 * each whole call, and both models load on first use.
 */
#include "Vokaline/TTS/G2P/MultilingualG2PModel.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/Shared/SystemInfo.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"
#include "Vokaline/TTS/G2P/G2PDecoderStep.h"
#include "Vokaline/TTS/G2P/MultilingualG2PError.h"

#include <cstdlib>
#include <filesystem>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;

namespace {

constexpr std::int32_t padTokenId = 0;  // also the decoder's start token
constexpr std::int32_t eosTokenId = 1;
constexpr std::int32_t byteOffset = 3;  // ids 3…258 are the bytes 0…255
constexpr int maxDecodeSteps = 128;

std::vector<std::int32_t> byteIds(std::string_view text) {
    std::vector<std::int32_t> ids;
    ids.reserve(text.size());
    // Each byte shifts up by 3, so 'h' (104) becomes 107, and ids below 3 are never produced from
    // text.
    for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte) + byteOffset);
    return ids;
}

std::string bytesOf(const std::vector<std::int32_t>& ids) {
    std::string bytes;
    for (const std::int32_t id : ids)
        if (id >= byteOffset && id < byteOffset + 256) bytes.push_back(static_cast<char>(id - byteOffset));
    return bytes;
}

}  // namespace

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel() : logger_("com.vokaline.tts", "MultilingualG2PModel") {}

MultilingualG2PModel::~MultilingualG2PModel() = default;

void MultilingualG2PModel::loadIfNeeded() {
    if (encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    for (const std::string_view bundle :
         {ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile}) {
        std::error_code ignored;
        // symlink_status tests the path itself, so a symbolic link counts as present even when its
        // target is missing.
        if (!fs::exists(fs::symlink_status(folder / bundle, ignored)))
            throw MultilingualG2PError::modelLoadFailed(std::string(bundle) + " not found at " +
                                                        (folder / bundle).string());
    }
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
    encoder_ = coreml::MLModel::load(folder / ModelNames::MultilingualG2P::encoderFile, configuration);
    // Clearing decoder_ first means a throw from the decoder's load leaves it empty, so the next
    // call loads both models again.
    decoder_.reset();
    decoder_ = coreml::MLModel::load(folder / ModelNames::MultilingualG2P::decoderFile, configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

void MultilingualG2PModel::ensureModelsAvailable() {
    const std::lock_guard lock(mutex_);
    loadIfNeeded();
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
    const std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Only a load failure becomes an empty result, and only when SystemInfo::isCI() holds.
        if (!SystemInfo::isCI()) throw;
        logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::vector<std::int32_t> inputIds = byteIds(MultilingualG2PLanguages::prefix(language) + std::string(word));
    // Every input byte is attended to, and the same mask goes to the encoder and to each decoder
    // step.
    const MLFeatureValue attentionMask(G2PDecoderStep::int32Row(std::vector<std::int32_t>(inputIds.size(), 1)));
    const MLDictionaryFeatureProvider encoderInput(
        {{"input_ids", MLFeatureValue(G2PDecoderStep::int32Row(inputIds))}, {"attention_mask", attentionMask}});
    std::shared_ptr<coreml::MLFeatureProvider> encoded;
    try {
        encoded = encoder_->prediction(encoderInput);
    } catch (const std::exception&) {
        throw MultilingualG2PError::encoderPredictionFailed();
    }
    const auto hiddenState = encoded->featureValue("last_hidden_state");
    if (!hiddenState || !hiddenState->multiArrayValue()) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> generated;
    // The decoder starts from padTokenId; decoderInput stays one longer than generated, so the
    // logits row read each step belongs to the last input token.
    std::vector<std::int32_t> decoderInput{padTokenId};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const MLDictionaryFeatureProvider input(
            {{"decoder_input_ids", MLFeatureValue(G2PDecoderStep::int32Row(decoderInput))},
             {"encoder_hidden_states", *hiddenState},
             {"encoder_attention_mask", attentionMask}});
        std::shared_ptr<coreml::MLFeatureProvider> output;
        try {
            output = decoder_->prediction(input);
        } catch (const std::exception&) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        const auto logits = G2PDecoderStep::lastRowLogits(*output, static_cast<std::int64_t>(decoderInput.size()));
        if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
        const std::int32_t token = G2PDecoderStep::argmax(*logits);
        // The end token is not kept; after 128 steps without it, all generated bytes are used.
        if (token == eosTokenId) break;
        generated.push_back(token);
        decoderInput.push_back(token);
    }

    const std::string text = bytesOf(generated);
    // No bytes, or bytes that are not valid UTF-8 such as a cut multi-byte character, give an
    // empty optional.
    if (text.empty() || !platform::isValidUTF8(text)) return std::nullopt;
    std::vector<std::string> phonemes;
    for (const std::string_view character : platform::splitIntoCharacters(text))
        if (!everyScalar(character, isSpaceOrTab)) phonemes.emplace_back(character);
    return phonemes;
}

}  // namespace vokaline
