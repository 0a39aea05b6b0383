// The Mandarin road of the Kokoro manager.
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneManager.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

namespace vokaline {

// Forwarded straight to the store, which owns the Mandarin front end, without taking mutex_.
void KokoroAneManager::setMandarinCustomLexicon(const MandarinCustomLexicon& lexicon) {
    store_->setMandarinCustomLexicon(lexicon);
}

// Loads the store because the Mandarin G2P pipeline lives there. Text that looksLikeHanzi rejects
// is returned unchanged, as phonemes.
std::string KokoroAneManager::mandarinPhonemes(std::string_view text) {
    store_->loadIfNeeded();
    if (!MandarinG2P::looksLikeHanzi(text)) return std::string(text);
    return store_->mandarinG2PPipeline().phonemize(text);
}

}  // namespace vokaline
