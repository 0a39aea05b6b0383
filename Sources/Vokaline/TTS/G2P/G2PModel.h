#pragma once

#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/TextMap.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace coreml {
class MLModel;
}

namespace vokaline {

// The pronunciation of an English word that the lexicon lacks, from a small
// encoder-decoder network decoded greedily (at most 64 tokens). Its files
// ("g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc") lie in
// Models/kokoro of the speech-synthesis cache folder and load on the first
// word; a failed load is tried again on the next one. Words are processed
// strictly one after another.
class G2PModel {
public:
    // The one instance, made on first use and never released.
    static G2PModel& shared();

    // The word's phoneme tokens (unjoined), or none when nothing decodable came
    // out. The word is read as given (one id per character). Throws
    // G2PModelError, or the cache folder's, the file system's, the JSON
    // reader's or the model runtime's error unchanged; a failed load gives
    // none and a warning instead while the environment has "CI".
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

    // Loads the vocabulary and both models unless they are loaded; throws as a
    // load in phonemize does, whatever the environment holds.
    void ensureModelsAvailable();

    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

private:
    G2PModel();
    ~G2PModel();

    void loadIfNeeded();
    void loadVocabulary(const std::string& text);
    std::vector<std::int32_t> inputIds(std::string_view word) const;

    AppLogger logger_;
    std::mutex mutex_;                                   // held for a whole phonemize or ensureModelsAvailable
    std::optional<TextMap<std::int32_t>> graphemeToId_;  // keys in Unicode form C
    std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
};

}  // namespace vokaline
