#pragma once

#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/TextMap.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneVariant.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

class KokoroAneEnglishPhonemizer;
class KokoroAneModelStore;
class MandarinCustomLexicon;

// The Kokoro engine's entry for one variant: text (English, Mandarin) or a
// phoneme string (every variant) to 24 kHz speech, as samples with their stage
// timings or as a mono 16-bit WAV file in memory. Long phoneme strings from
// text are cut into pieces of at most 510 characters whose samples are
// appended; phoneme strings given by the caller are never cut. Loads what it
// needs on first use. Safe to share between threads: calls may interleave
// piece by piece, and each pass reads the default voice anew.
class KokoroAneManager {
public:
    using Voice = std::optional<std::string>;

    // With no default voice, the variant's; with a store, that store is used
    // as it is (the folder and compute units are then not used). Reads nothing.
    explicit KokoroAneManager(KokoroAneVariant variant, Voice defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultPreset(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr);
    ~KokoroAneManager();

    // Loads the store; for English also fetches the shared G2P models and the
    // lexicon into the default models folder and loads the G2P model; then
    // each voice to preload (the first failure is rethrown).
    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt,
                    std::stop_token stop = {});
    // The store holds its seven models and the vocabulary.
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    // Word → phoneme string, used unchanged; the next English call builds its
    // front end with them.
    void setEnglishCustomLexicon(TextMap<std::string> lexicon);
    // Handed to the store, for its Mandarin front end built or to be built.
    void setMandarinCustomLexicon(const MandarinCustomLexicon& lexicon);
    // Unloads the store and drops the English front end.
    void cleanup();

    // The phoneme string the text would be spoken as. Mandarin text without a
    // Chinese character is taken as phonemes already. Japanese has no text
    // front end: KokoroAneError inputProcessingFailed.
    std::string phonemes(std::string_view text);

    std::vector<std::uint8_t> synthesize(std::string_view text, const Voice& voice = std::nullopt,
                                         float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeDetailed(std::string_view text, const Voice& voice = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed,
                                                std::stop_token stop = {});
    // One pass over a caller's phoneme string: more than 510 characters is
    // KokoroAneError phonemeSequenceTooLong.
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes, const Voice& voice = std::nullopt,
                                                     float speed = KokoroAneConstants::defaultSpeed,
                                                     std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const Voice& voice = std::nullopt,
                                                            float speed = KokoroAneConstants::defaultSpeed,
                                                            std::stop_token stop = {});

    KokoroAneVariant variant() const { return variant_; }
    const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }

private:
    KokoroAneSynthesisResult synthesizeChunks(const std::vector<std::string>& pieces, const Voice& voice, float speed,
                                              const std::stop_token& stop);
    KokoroAneSynthesisResult runChain(std::string_view phonemes, const Voice& voice, float speed,
                                      const std::stop_token& stop);
    std::string phonemize(std::string_view text);
    std::string mandarinPhonemes(std::string_view text);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer();
    std::shared_ptr<const KokoroAneEnglishPhonemizer> uncachedPhonemizer(const std::set<std::string>& punctuation);
    std::vector<std::uint8_t> wavData(const KokoroAneSynthesisResult& result) const;

    const AppLogger logger_{"KokoroAneManager"};
    const KokoroAneVariant variant_;
    const std::shared_ptr<KokoroAneModelStore> store_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;  // guards the fields below; never held across a long call
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    TextMap<std::string> englishCustomLexicon_;
};

}  // namespace vokaline
