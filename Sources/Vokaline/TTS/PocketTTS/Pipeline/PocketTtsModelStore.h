#pragma once

#include "Vokaline/Hub/Catalogue/PocketTtsModelPlacement.h"
#include "Vokaline/Hub/Catalogue/PocketTtsPrecision.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateModels.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace coreml {
class MLModel;
}

namespace vokaline {

// Everything the PocketTTS engine loads for one language pack: the models of
// the placement and precision on their compute units, their feature names,
// the constants, the voices asked for and, on demand, the Mimi encoder.
// Creating it touches nothing; loadIfNeeded() fetches what is missing and
// loads the whole set or nothing, so a failed load can be retried. Calls run
// one at a time, except that the downloads run outside the lock; the
// accessors throw PocketTTSError::modelNotFound for what is not loaded.
class PocketTtsModelStore {
public:
    // What one successful load sets, all together; an absent item makes its
    // accessor throw. A load of the files sets the cond_step and cond_prefill
    // items to the one prefill model and its keys.
    struct Parts {
        std::optional<std::filesystem::path> languageRoot;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        std::shared_ptr<coreml::MLModel> condStep, condPrefill, flowlmStep, flowDecoder, mimiDecoder;
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiKeys;
    };

    // `directory` is the cache root ("Models" is added below it); none takes
    // the speech-synthesis cache folder.
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement);

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }

    void loadIfNeeded();

    PocketTtsStateModels stateModels() const;
    std::shared_ptr<coreml::MLModel> condStep() const;
    // After a load of the files, the same model as condStep().
    std::shared_ptr<coreml::MLModel> condPrefill() const;
    bool hasCondPrefill() const;
    // After a load of the files, the same keys as condStepLayerKeys().
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    std::shared_ptr<coreml::MLModel> flowlmStep() const;
    std::shared_ptr<coreml::MLModel> flowDecoder() const;
    std::shared_ptr<coreml::MLModel> mimiDecoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    // The language pack's folder.
    std::filesystem::path repoDir() const;

    // A shipped voice, fetched when missing and kept by its name as given.
    PocketTtsVoiceData voiceData(const std::string& name);

    void loadMimiEncoderIfNeeded();
    std::shared_ptr<coreml::MLModel> mimiEncoder() const;
    // Whether the encoder bundle lies in the repository folder of a loaded pack.
    bool isMimiEncoderAvailable() const;
    // A voice cloned with the loaded encoder; not kept.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile) const;
    PocketTtsVoiceData cloneVoice(std::span<const float> samples) const;

private:
    // Tests assemble a loaded store from parts through this.
    friend struct PocketTtsModelStoreTesting;

    Parts loadModels(const std::filesystem::path& languageRoot) const;
    Parts loadStatePipeline(const std::filesystem::path& languageRoot) const;
    std::shared_ptr<coreml::MLModel> loadedEncoder() const;

    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const AppLogger logger_;

    mutable std::mutex mutex_;
    std::optional<Parts> loaded_;
    std::shared_ptr<coreml::MLModel> mimiEncoder_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
};

}  // namespace vokaline
