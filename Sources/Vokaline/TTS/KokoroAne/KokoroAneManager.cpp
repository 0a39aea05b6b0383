/*
 * Drives one Kokoro variant from text to audio. Text first goes through the variant's front end to
 * become a phoneme string: the English phonemizer with its lexicons and the shared G2P model, or
 * the store's Mandarin pipeline. PhonemeChunker then cuts that string into pieces, and runChain
 * turns each piece into samples. runChain encodes the piece with the store's vocabulary, slices a
 * style from the voice pack and calls KokoroAneSynthesizer. The pieces' results are joined and may
 * be wrapped as WAV bytes. mutex_ guards only the default voice, the custom lexicon and the cached
 * English phonemizer, and it is released before any loading or synthesis.
 */
#include "Vokaline/TTS/KokoroAne/KokoroAneManager.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/TTS/G2P/G2PModel.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "Vokaline/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "Vokaline/TTS/Shared/EnglishTextNormalizer.h"
#include "Vokaline/TTS/Shared/PhonemeChunker.h"

namespace vokaline {

namespace {

// Looks only at the token's first scalar. Anything that is not a letter, a digit or whitespace
// counts, so every symbol token is included, not just punctuation marks.
bool isPunctuationCharacter(std::string_view character) {
    const char32_t scalar = platform::firstScalar(character);
    return !platform::isLetter(scalar) && !platform::isNumeric(scalar) && !platform::isWhitespaceOrNewline(scalar);
}

}  // namespace

// A non-null store is used as given; otherwise a new store is built, and the directory is moved
// into it. When no default voice is given, the variant's default from kokoro_ane_variant is used.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, Voice defaultVoice,
                                   std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore)
    : variant_(variant),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant)),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(kokoro_ane_variant::defaultVoice(variant))) {}

KokoroAneManager::~KokoroAneManager() = default;

// The store loads before the English assets and the G2P models are fetched, and voices are
// preloaded only after both. With std::nullopt the method returns right after the assets.
void KokoroAneManager::initialize(const std::optional<std::set<std::string>>& preloadVoices, std::stop_token stop) {
    store_->loadIfNeeded(stop);
    if (variant_ == KokoroAneVariant::english) {
        KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, stop);
        G2PModel::shared().ensureModelsAvailable();
        KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    }
    if (!preloadVoices) return;
    for (const auto& voice : *preloadVoices) store_->voicePack(voice, stop);
}

bool KokoroAneManager::isAvailable() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Resetting the cached phonemizer makes the next English call rebuild it with this lexicon;
// without the reset, the old lexicon would stay in effect.
void KokoroAneManager::setEnglishCustomLexicon(TextMap<std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    englishPhonemizer_.reset();
}

// The store is cleaned up before the lock is taken, since mutex_ is never held across a long call.
void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

// Japanese falls out of the switch into the throw, and so does any value outside the three cases.
std::string KokoroAneManager::phonemes(std::string_view text) {
    switch (variant_) {
        case KokoroAneVariant::english: return phonemize(text);
        case KokoroAneVariant::mandarin: return mandarinPhonemes(text);
        case KokoroAneVariant::japanese: break;
    }
    throw KokoroAneError::inputProcessingFailed(
        "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA "
        "(see #698).");
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(std::string_view text, const Voice& voice, float speed,
                                                       std::stop_token stop) {
    return wavData(synthesizeDetailed(text, voice, speed, std::move(stop)));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view text, const Voice& voice, float speed,
                                                              std::stop_token stop) {
    const std::string phonemeText = phonemes(text);
    // Pieces are at most KokoroAneConstants::maxPhonemeLength long and break at the chunker's
    // default boundary punctuation. When no pieces come back, the untrimmed phoneme string is used
    // below.
    const auto pieces = PhonemeChunker::chunk(phonemeText, KokoroAneConstants::maxPhonemeLength,
                                              PhonemeChunker::defaultBoundaryPunctuation());
    if (pieces.size() >= 2) return synthesizeChunks(pieces, voice, speed, stop);
    // A single piece is the string without the white space that chunking trimmed,
    // which may be all that carried it past the limit.
    return runChain(pieces.empty() ? phonemeText : pieces.front(), voice, speed, stop);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemes, const Voice& voice,
                                                                   float speed, std::stop_token stop) {
    return wavData(runChain(phonemes, voice, speed, stop));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(std::string_view phonemes, const Voice& voice,
                                                                          float speed, std::stop_token stop) {
    return runChain(phonemes, voice, speed, stop);
}

// Pieces run one after another, and each does its own voice lookup and style slice. Samples are
// appended in order, and token, frame and timing totals are summed: pieces with 300 and 200
// encoder tokens give 500. The sample rate is taken from the last piece. With no pieces, the
// result stays default-constructed.
KokoroAneSynthesisResult KokoroAneManager::synthesizeChunks(const std::vector<std::string>& pieces, const Voice& voice,
                                                            float speed, const std::stop_token& stop) {
    KokoroAneSynthesisResult total;
    for (const auto& piece : pieces) {
        KokoroAneSynthesisResult result = runChain(piece, voice, speed, stop);
        total.samples.insert(total.samples.end(), result.samples.begin(), result.samples.end());
        total.encoderTokens += result.encoderTokens;
        total.acousticFrames += result.acousticFrames;
        total.timings += result.timings;
        total.sampleRate = result.sampleRate;
    }
    return total;
}

// Loading on every pass means a call made after cleanup reloads the store. The voice name is
// copied under the lock, so a concurrent setDefaultVoice cannot change it partway through a pass.
KokoroAneSynthesisResult KokoroAneManager::runChain(std::string_view phonemes, const Voice& voice, float speed,
                                                    const std::stop_token& stop) {
    store_->loadIfNeeded(stop);
    const auto vocabulary = store_->vocabulary();
    std::string name;
    if (voice) {
        name = *voice;
    } else {
        std::lock_guard lock(mutex_);
        name = defaultVoice_;
    }
    const auto pack = store_->voicePack(name, stop);
    const std::vector<std::int32_t> ids = vocabulary->encode(phonemes);
    // The style slice is chosen by platform::characterCount of the same phoneme text that was
    // encoded.
    const KokoroAneVoiceStyle style = pack->slice(static_cast<long long>(platform::characterCount(phonemes)));
    return KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_, stop);
}

// Text is normalized before it is phonemized; each word the phonemizer hands to the callback is
// phonemized by the shared G2P model.
std::string KokoroAneManager::phonemize(std::string_view text) {
    const std::string normalized = EnglishTextNormalizer::normalize(text);
    const auto phonemizer = ensureEnglishPhonemizer();
    return phonemizer->phonemize(normalized,
                                 [](const std::string& word) { return G2PModel::shared().phonemize(word); });
}

// Both lexicon tables are empty, so pronunciations come only from the custom lexicon and the G2P
// callback. The result is never stored in englishPhonemizer_, so the next call tries the full
// build again.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::uncachedPhonemizer(
    const std::set<std::string>& punctuation) {
    TextMap<std::string> customLexicon;
    {
        std::lock_guard lock(mutex_);
        customLexicon = englishCustomLexicon_;
    }
    const auto empty = std::make_shared<const LexiconAssetCache::Table>();
    return std::make_shared<const KokoroAneEnglishPhonemizer>(empty, empty, customLexicon, punctuation);
}

// Returns the cached phonemizer when one exists; otherwise the phonemizer is built outside the
// lock, and only a build with the full lexicons is cached.
std::shared_ptr<const KokoroAneEnglishPhonemizer> KokoroAneManager::ensureEnglishPhonemizer() {
    TextMap<std::string> customLexicon;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
        customLexicon = englishCustomLexicon_;
    }
    // Used when the store or its vocabulary fails to load. With no vocabulary, no punctuation can
    // be derived, so an empty set is passed.
    const auto fallBack = [this](const std::exception_ptr& error) {
        logger_.warning("English lexicon unavailable (" + describe(error) + "); using BART G2P only");
        return uncachedPhonemizer({});
    };
    std::shared_ptr<const KokoroAneVocab> vocabulary;
    try {
        // Called without a stop token, so this load cannot be cancelled.
        store_->loadIfNeeded();
        vocabulary = store_->vocabulary();
    } catch (...) {
        return fallBack(std::current_exception());
    }

    std::set<std::string> punctuation;
    std::set<std::string> tokens;
    // Every vocabulary token goes to the lexicon cache; only the punctuation subset goes to the
    // phonemizer.
    for (const auto& [character, id] : vocabulary->map()) {
        tokens.insert(character);
        if (isPunctuationCharacter(character)) punctuation.insert(character);
    }
    const auto lexiconFolder = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt);
    // A missing lexicon folder falls back silently, while a load failure below logs a warning
    // first.
    if (!lexiconFolder) return uncachedPhonemizer(punctuation);
    try {
        englishLexiconCache_.ensureLoaded(*lexiconFolder, tokens);
    } catch (const std::exception& error) {
        logger_.warning(std::string("English lexicon unavailable (") + error.what() + "); using BART G2P only");
        return uncachedPhonemizer(punctuation);
    }
    const auto lexicons = englishLexiconCache_.lexicons();
    auto phonemizer = std::make_shared<const KokoroAneEnglishPhonemizer>(
        lexicons.wordToPhonemes, lexicons.caseSensitiveWordToPhonemes, customLexicon, punctuation);
    // The lock is taken only to publish the result. Every fallback above returns without caching,
    // so later calls retry the full build.
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

// The third argument is true for English and Mandarin and false for Japanese. Any conversion
// exception is rethrown as KokoroAneError::audioConversionFailed, carrying its message.
std::vector<std::uint8_t> KokoroAneManager::wavData(const KokoroAneSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate),
                              variant_ != KokoroAneVariant::japanese);
    } catch (const std::exception& error) {
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

}  // namespace vokaline
