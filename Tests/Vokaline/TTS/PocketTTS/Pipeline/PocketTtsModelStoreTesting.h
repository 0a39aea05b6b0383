#pragma once

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vokaline {

// Gives a store the items of a load without touching the files, so tests can
// leave out any one item, or give the cond_step and cond_prefill items apart.
struct PocketTtsModelStoreTesting {
    // A store that counts as loaded with exactly `parts`; `voices` answer
    // voiceData() by name without a download.
    static std::unique_ptr<PocketTtsModelStore> assembled(
        PocketTtsModelStore::Parts parts, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
        PocketTtsLanguage language = PocketTtsLanguage::english,
        std::map<std::string, PocketTtsVoiceData> voices = {}) {
        auto store = std::make_unique<PocketTtsModelStore>(language, std::nullopt, PocketTtsPrecision::fp16, placement);
        assemble(*store, std::move(parts), std::move(voices));
        return store;
    }

    // Replaces what `store` has loaded with `parts`.
    static void assemble(PocketTtsModelStore& store, PocketTtsModelStore::Parts parts,
                         std::map<std::string, PocketTtsVoiceData> voices = {}) {
        const std::lock_guard lock(store.mutex_);
        store.loaded_ = std::move(parts);
        store.voiceCache_ = std::move(voices);
    }
};

}  // namespace vokaline
