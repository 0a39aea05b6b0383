#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcTokenizedVocabulary.h"

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"

namespace vokaline {

CtcTokenizedVocabulary CustomVocabularyContext::loadWithCtcTokens(const std::string& path, CtcModelVariant variant) {
    // The models come first, so a wrong vocabulary path is reported only once they are cached.
    CtcModels models = CtcModels::downloadAndLoad(std::nullopt, variant);
    const CustomVocabularyContext vocabulary = loadVocabularyFile(path);
    const CtcTokenizer tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
    return {vocabulary.withCtcTokenIds([&](const std::string& text) { return tokenizer.encode(text); }),
            std::move(models)};
}

}  // namespace vokaline
