/*
 * Turns an English word into phoneme strings with an encoder-decoder network: the word's
 * characters become vocabulary ids, the encoder runs once, and the decoder is rerun on the growing
 * token list, taking the highest-scoring next token until the end token or 64 steps. loadIfNeeded
 * reads the vocabulary JSON and both compiled models from the cache folder on first use. Every
 * public call holds mutex_ throughout, so loading and decoding never overlap.
 */
#include "Vokaline/TTS/G2P/G2PModel.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/Shared/SystemInfo.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"
#include "Vokaline/TTS/G2P/G2PDecoderStep.h"
#include "Vokaline/TTS/G2P/G2PModelError.h"
#include "Vokaline/TTS/Shared/JsonInteger.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

using G2PDecoderStep::argmax;
using G2PDecoderStep::int32Row;
using G2PDecoderStep::lastRowLogits;

namespace {

constexpr int maximumDecodedTokens = 64;

// [0, r, c] = -10000 above the diagonal, 0 elsewhere.
std::shared_ptr<MLMultiArray> causalMask(int64_t length) {
    // The caller passes the decoded token count, so the mask grows by one row and column each
    // step; for length 3 the entries [0,1], [0,2] and [1,2] get -10000.
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, length, length}, MLMultiArrayDataType::Float32);
    auto* values = static_cast<float*>(array->dataPointer());
    for (int64_t row = 0; row < length; ++row)
        for (int64_t column = row + 1; column < length; ++column) values[row * length + column] = -10000.0f;
    return array;
}

}  // namespace

G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel() : logger_("com.vokaline.tts", "G2PModel") {}

G2PModel::~G2PModel() = default;

void G2PModel::loadVocabulary(const std::string& text) {
    const nlohmann::json document = platform::parseJson(text);
    const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
    if (!document.is_object()) throw invalid();
    const auto graphemes = document.find("grapheme_to_id");
    const auto phonemes = document.find("id_to_phoneme");
    if (graphemes == document.end() || !graphemes->is_object()) throw invalid();
    if (phonemes == document.end() || !phonemes->is_object()) throw invalid();
    // Everything is parsed into locals first and members are assigned only after all checks pass,
    // so a throw leaves earlier vocabulary state untouched.
    TextMap<std::int32_t> graphemeToId;
    for (const auto& [grapheme, id] : graphemes->items()) {
        const auto number = plainInt32(id);
        if (!number) throw invalid();
        // Keys of more than one character are skipped; single-character keys are stored in form C,
        // matching the second lookup in inputIds.
        if (platform::characterCount(grapheme) == 1) graphemeToId[platform::normalizedNFC(grapheme)] = *number;
    }
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    for (const auto& [id, phoneme] : phonemes->items()) {
        if (!phoneme.is_string()) throw invalid();
        // A phoneme value that is not a string fails the load, but a key that is not a decimal
        // integer is just skipped.
        if (const auto number = parseDecimalInteger(id)) idToPhoneme[*number] = phoneme.get<std::string>();
    }
    const auto specialId = [&](const char* key) -> std::optional<std::int32_t> {
        const auto found = document.find(key);
        return found == document.end() ? std::nullopt : plainInt32(*found);
    };
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    // A missing or rejected special id keeps its current value, which starts at 1, 2 or 3.
    if (const auto id = specialId("bos_token_id")) bosTokenId_ = *id;
    if (const auto id = specialId("eos_token_id")) eosTokenId_ = *id;
    if (const auto id = specialId("unk_token_id")) unkTokenId_ = *id;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");
}

void G2PModel::loadIfNeeded() {
    // All three must be set; after a failed model load graphemeToId_ is already set, so the next
    // call reads the vocabulary again too.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const fs::path vocabularyFile = folder / ModelNames::G2P::vocabularyFile;
    std::error_code ignored;
    if (!fs::exists(vocabularyFile, ignored))
        throw G2PModelError::vocabLoadFailed(std::string(ModelNames::G2P::vocabularyFile) + " not found at " +
                                             vocabularyFile.string());
    loadVocabulary(platform::readFileContents(vocabularyFile, TtsFileLimits::maximumReadSize));
    for (const std::string_view bundle : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile}) {
        if (!fs::exists(folder / bundle, ignored))
            throw G2PModelError::modelLoadFailed(std::string(bundle) + " not found at " + (folder / bundle).string());
    }
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
    encoder_ = coreml::MLModel::load(folder / ModelNames::G2P::encoderFile, configuration);
    // If the decoder fails to load, encoder_ is set but decoder_ stays empty, so the next call
    // does not return early and loads everything again.
    decoder_ = coreml::MLModel::load(folder / ModelNames::G2P::decoderFile, configuration);
    logger_.info("Loaded G2P CoreML models");
}

void G2PModel::ensureModelsAvailable() {
    const std::lock_guard lock(mutex_);
    loadIfNeeded();
}

std::vector<std::int32_t> G2PModel::inputIds(std::string_view word) const {
    // The input is framed as bos, one id per character, eos: "ab" with both known gives [bos,
    // id(a), id(b), eos].
    std::vector<std::int32_t> ids{bosTokenId_};
    for (const std::string_view character : platform::splitIntoCharacters(word)) {
        auto found = graphemeToId_->find(character);
        // The raw character is tried first; a non-ASCII miss retries in form C, so a decomposed
        // "é" still finds the composed key, and a remaining miss becomes unkTokenId_.
        if (found == graphemeToId_->end() && !platform::isASCII(character))
            found = graphemeToId_->find(platform::normalizedNFC(character));
        ids.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
    }
    ids.push_back(eosTokenId_);
    return ids;
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    const std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        if (!SystemInfo::isCI()) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    const MLDictionaryFeatureProvider encoderInput({{"input_ids", MLFeatureValue(int32Row(inputIds(word)))}});
    std::shared_ptr<coreml::MLFeatureProvider> encoded;
    try {
        encoded = encoder_->prediction(encoderInput);
    } catch (const coreml::MLModelError&) {
        throw G2PModelError::encoderPredictionFailed();
    }
    const auto hiddenStates = encoded->featureValue("encoder_hidden_states");
    if (!hiddenStates || !hiddenStates->multiArrayValue()) throw G2PModelError::encoderPredictionFailed();

    std::vector<std::int32_t> decoded{bosTokenId_};
    for (int step = 0; step < maximumDecodedTokens; ++step) {
        const auto length = static_cast<int64_t>(decoded.size());
        std::vector<std::int32_t> positions(decoded.size());
        // Positions start at 2: decoded [1, 17, 42] gives position_ids [2, 3, 4].
        for (size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<std::int32_t>(k + 2);
        // No state is kept between steps, so the full prefix, the same encoder states and a fresh
        // mask go in every time.
        const MLDictionaryFeatureProvider decoderInput({{"decoder_input_ids", MLFeatureValue(int32Row(decoded))},
                                                        {"encoder_hidden_states", *hiddenStates},
                                                        {"position_ids", MLFeatureValue(int32Row(positions))},
                                                        {"causal_mask", MLFeatureValue(causalMask(length))}});
        std::shared_ptr<coreml::MLFeatureProvider> output;
        try {
            output = decoder_->prediction(decoderInput);
        } catch (const coreml::MLModelError&) {
            throw G2PModelError::decoderPredictionFailed();
        }
        // The next token's scores sit in the row of the last decoded token, index length − 1.
        const auto logits = lastRowLogits(*output, length);
        if (!logits) throw G2PModelError::decoderPredictionFailed();
        const std::int32_t token = argmax(*logits);
        // The end token stops decoding without being appended; if 64 steps pass without it, all 64
        // generated tokens are kept.
        if (token == eosTokenId_) break;
        decoded.push_back(token);
    }

    std::vector<std::string> phonemes;
    for (const std::int32_t id : decoded) {
        // Padding id 0 and the three special ids are dropped, and ids with no phoneme entry are
        // skipped silently.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        const auto found = idToPhoneme_->find(id);
        if (found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    // A word that decodes to no phonemes gives an empty optional rather than an empty list.
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace vokaline
