#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.h"

namespace vokaline {

// What CustomVocabularyContext::loadWithCtcTokens gives: the vocabulary whose
// every term carries the CTC model's token ids, and the loaded models. Any
// error of the model download, model loading, the vocabulary file or the
// tokenizer ("tokenizer.json not found at <folder>") passes to the caller.
struct CtcTokenizedVocabulary {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace vokaline
